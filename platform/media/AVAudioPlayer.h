// A sound player over bytes in memory or a file: the whole track is decoded
// when the player is made, then played on the program's clock, with sound
// through the default output when there is one. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSObject.h"
#include "platform/media/PlaybackClock.h"

namespace zk::media {
class SoundOutput;
}

class AVAudioPlayer;

class AVAudioPlayerDelegate {
 public:
  virtual ~AVAudioPlayerDelegate() = default;
  virtual void audioPlayerDidFinishPlaying_successfully(AVAudioPlayer&, bool) {}
};

class AVAudioPlayer : public NSObject {
 public:
  // nullptr with an error text when the bytes hold no decodable sound.
  static std::shared_ptr<AVAudioPlayer> initWithData_error(const std::vector<uint8_t>& data, std::string* error);
  static std::shared_ptr<AVAudioPlayer> initWithContentsOfURL_error(const std::string& path, std::string* error);
  ~AVAudioPlayer() override;

  double duration() const { return duration_; }
  // Reaching the end stops the player and rewinds it to 0.
  double currentTime();
  void setCurrentTime(double seconds);
  float volume() const { return volume_; }
  void setVolume(float volume);
  int numberOfLoops() const { return numberOfLoops_; }
  void setNumberOfLoops(int loops) { numberOfLoops_ = loops; }
  bool prepareToPlay() { return true; }
  bool play();
  void pause();
  void stop();
  bool isPlaying();
  // Whether sound actually goes to a device now.
  bool isSounding() const;

  std::weak_ptr<AVAudioPlayerDelegate> delegate;

  AVAudioPlayer(std::shared_ptr<const std::vector<float>> samples, double duration);

 private:
  void CheckEnd();
  std::shared_ptr<const std::vector<float>> samples_;
  std::unique_ptr<zk::media::SoundOutput> output_;
  zk::media::PlaybackClock clock_;
  double duration_;
  float volume_ = 1.0f;
  int numberOfLoops_ = 0;
};
