// The generic preview: recovers the found file into a hidden scratch copy
// and shows it in the Quick Look view, with the application's name over it.
#pragma once

#include "platform/appkit/NSTextField.h"
#include "platform/quicklook/QLPreviewView.h"
#include "ui/preview/NSPreViewObject.h"
#include "toolkit/ui/NSViewColor.h"

class PreviewItem : public QLPreviewItem {
 public:
  std::string previewItemURL() const override { return previewItemURL_; }
  void setPreviewItemURL(std::string url) { previewItemURL_ = std::move(url); }
  std::string previewItemTitle() const override { return previewItemTitle_; }
  void setPreviewItemTitle(std::string t) { previewItemTitle_ = std::move(t); }

 private:
  std::string previewItemURL_;
  std::string previewItemTitle_;
};

class NSPreView : public QLPreviewView {
 public:
  explicit NSPreView(NSRect frame) : QLPreviewView(frame, QLPreviewViewStyleNormal) {}
  // Shows the file at `path` under `title` (empty: the file's own name).
  void ShowResources(const std::string& path, const std::string& title = {});
  std::shared_ptr<PreviewItem> item;
};

class NSPreViewWindow : public NSPreViewObject {
 public:
  static std::shared_ptr<NSPreViewWindow> Create();
  NSPreViewWindow() : NSPreViewObject("NSPreViewWindow") {}

  void windowDidLoad() override;
  void PreviewFile_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  void RecoveredFile(const std::optional<std::string>& message);
  void Clear();
  static bool isPrviewAudio(const std::string& extension);

  std::shared_ptr<NSViewColor> PreView;
  std::shared_ptr<NSPreView> QuickLookView;
  std::shared_ptr<NSButton> BtEvent;
  std::shared_ptr<NSTextField> LoadText;
  std::string FileName;
  std::string FilePath;
};
