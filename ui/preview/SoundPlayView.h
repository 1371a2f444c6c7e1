// The player panel of the audio preview: cover picture, position slider
// with elapsed and total time, play/pause and stop buttons and a volume
// slider, over an in-memory sound player.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTextField.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/media/AVAudioPlayer.h"

class SoundPlayView : public NSView, public AVAudioPlayerDelegate {
 public:
  // Builds the panel (call once it is owned by a shared pointer).
  static std::shared_ptr<SoundPlayView> initWithFrame(NSRect frame);
  explicit SoundPlayView(NSRect frame) : NSView(frame) {}
  ~SoundPlayView() override;

  bool LoadSoundData_image(const std::vector<uint8_t>& data, const std::shared_ptr<NSImage>& image);
  bool LoadSoundFile_image(const std::string& path, const std::shared_ptr<NSImage>& image);
  // "HH:MM:SS" of the whole seconds; hours are not limited to two digits.
  static std::string stringFromTime(double seconds);

  void playEvent(NSObject* sender);
  void StopEvent(NSObject* sender);
  void videoSlierChangeValue(NSObject* sender);
  void volumeSlierChangeValue(NSObject* sender);
  void playProgress();
  void del();
  void drawRect(NSRect dirtyRect) override;

  bool isPlay = true;
  std::shared_ptr<AVAudioPlayer> player;
  std::shared_ptr<NSButton> playButton;
  std::shared_ptr<NSButton> stopButton;
  std::shared_ptr<NSTextField> TimerBeginText;
  std::shared_ptr<NSTextField> TimerEndText;
  std::shared_ptr<NSSlider> videoSlider;
  std::shared_ptr<NSSlider> volumeSlider;
  std::shared_ptr<NSImageView> imageView;
  std::shared_ptr<NSImageView> iamgeVolumeLogo;
  std::shared_ptr<NSTimer> timer;

 private:
  void Build();
  bool Loaded(const std::shared_ptr<NSImage>& image);
  void DropTimer();
};
