// Shows a found picture: asks the preview client for its image, shows a
// loading label and a spinner until the answer, then the picture (scaled
// down only when it does not fit) or "FileIsNoExists".
#pragma once

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "preview/NSPreViewObject.h"
#include "toolkit/ui/NSViewColor.h"

class NSPreViewImage : public NSPreViewObject {
 public:
  static std::shared_ptr<NSPreViewImage> Create();
  NSPreViewImage() : NSPreViewObject("NSPreViewImage") {}

  void windowDidLoad() override;
  void ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  // Shows an answer of the preview client (main thread).
  void ShowImage(const std::shared_ptr<NSImage>& image);

  std::shared_ptr<NSViewColor> ContentView;
  std::shared_ptr<NSTextField> LoadingText;
  std::shared_ptr<NSProgressIndicator> LoadAnimation;
  std::shared_ptr<NSImageView> PreViewImage;
};
