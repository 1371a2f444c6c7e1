// The video preview: recovers the found file in-process into a hidden
// scratch copy and plays that copy; an audio-only file is refused.
#pragma once

#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "ui/preview/NSPreViewObject.h"
#include "ui/preview/XSMediaPlayer.h"
#include "toolkit/ui/NSViewColor.h"

class NSWindowPlayVideo : public NSPreViewObject, public XSMediaPlayerDelegate {
 public:
  static std::shared_ptr<NSWindowPlayVideo> Create();
  NSWindowPlayVideo() : NSPreViewObject("NSWindowPlayVideo") {}
  ~NSWindowPlayVideo() override;

  void windowDidLoad() override;
  void ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  // The recovery's end (main thread): nil or empty is success.
  void RecoveredFile(const std::optional<std::string>& message);
  void PlayerStatusFailed() override;
  void Clear();

  std::shared_ptr<NSView> MainView;
  std::shared_ptr<NSViewColor> ContentView;
  std::shared_ptr<NSTextField> LoadingText;
  std::shared_ptr<NSProgressIndicator> LoadAnimation;
  std::shared_ptr<XSMediaPlayer> PlayVideo;
  std::string FilePath;

 private:
  void Failed();
};
