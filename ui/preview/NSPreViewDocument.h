// Shows the text of a found text file, or the member list of an archive:
// the text the thumbnail grid already fetched, else the one the preview
// client answers, or "FileIsNoExists".
#pragma once

#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTextView.h"
#include "ui/preview/NSPreViewObject.h"
#include "toolkit/ui/NSViewColor.h"

class NSPreViewDocument : public NSPreViewObject {
 public:
  static std::shared_ptr<NSPreViewDocument> Create();
  NSPreViewDocument() : NSPreViewObject("NSPreViewDocument") {}

  void windowDidLoad() override;
  void ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  // Shows an answer of the preview client (main thread).
  void ShowText(const std::optional<std::string>& text);

  std::shared_ptr<NSViewColor> ContentView;
  std::shared_ptr<NSTextField> LoadingText;
  std::shared_ptr<NSProgressIndicator> LoadAnimation;
  std::shared_ptr<NSTextView> DocumentText;

 private:
  void StopSpinner();
};
