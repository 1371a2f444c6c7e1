// The audio preview: fetches the whole found file from the preview client
// and plays it from memory in a player panel; nothing is written to disk.
#pragma once

#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "ui/preview/NSPreViewObject.h"
#include "ui/preview/SoundPlayView.h"
#include "toolkit/ui/NSViewColor.h"

class NSWindowPlaySound : public NSPreViewObject {
 public:
  static std::shared_ptr<NSWindowPlaySound> Create();
  NSWindowPlaySound() : NSPreViewObject("NSWindowPlaySound") {}
  ~NSWindowPlaySound() override;

  void windowDidLoad() override;
  void ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  // Shows the answer of the preview client (main thread).
  void ShowData(const std::optional<std::vector<uint8_t>>& data);
  void Clear();
  void PlayerStatusFailed();

  std::shared_ptr<NSViewColor> ContentView;
  std::shared_ptr<NSView> MainView;
  std::shared_ptr<NSTextField> LoadingText;
  std::shared_ptr<NSProgressIndicator> LoadAnimation;
  std::shared_ptr<SoundPlayView> PlayView;
};
