// Shows a found picture: asks the preview client for its image, shows a
// loading label and a spinner until the answer, then the picture (scaled
// down only when it does not fit) or "FileIsNoExists". Kinds that no
// decoder turns into a picture (PDF, Photoshop without a merged image, EPS)
// are shown by the generic preview inside the same panel instead.
#pragma once

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "ui/preview/NSPreViewObject.h"
#include "ui/preview/NSPreViewWindow.h"
#include "toolkit/ui/NSViewColor.h"

class NSPreViewImage : public NSPreViewObject {
 public:
  static std::shared_ptr<NSPreViewImage> Create();
  NSPreViewImage() : NSPreViewObject("NSPreViewImage") {}

  void windowDidLoad() override;
  void ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  // Shows an answer of the preview client (main thread).
  void ShowImage(const std::shared_ptr<NSImage>& image);
  // Whether an unusable answer for this extension (lower case, with the
  // dot) goes to the generic preview rather than to "FileIsNoExists": true
  // for every image kind that is not decoded into a picture.
  static bool FallsBackToGenericPreview(const std::string& extension);

  std::shared_ptr<NSViewColor> ContentView;
  std::shared_ptr<NSTextField> LoadingText;
  std::shared_ptr<NSProgressIndicator> LoadAnimation;
  std::shared_ptr<NSImageView> PreViewImage;
  // The generic preview of a kind without a decoder, and its scratch copy.
  std::shared_ptr<NSPreView> QuickLookView;
  std::string FilePath;

 private:
  void ShowGenericPreview();
  void RecoveredCopy(const std::optional<std::string>& message);
};
