// Sound of a player through the default output device (Qt Multimedia's
// audio sink). With no device, or a device that refuses to open, it stays
// silent and the player goes on on its clock alone. Main thread only.
#pragma once

#include <memory>
#include <vector>

class QAudioSink;
class QIODevice;

namespace zk::media {

class SoundOutput {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  // Samples are interleaved floats at kRate and kChannels.
  explicit SoundOutput(std::shared_ptr<const std::vector<float>> samples);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Whether a device is there at all.
  static bool HasDevice();
  // Plays from `seconds` on; false when nothing sounds (no device, opening
  // failed): the caller's clock goes on regardless.
  bool Start(double seconds);
  void Stop();
  void SetVolume(float volume);
  bool IsSounding() const;

 private:
  std::shared_ptr<const std::vector<float>> samples_;
  std::unique_ptr<QAudioSink> sink_;
  std::unique_ptr<QIODevice> source_;
  float volume_ = 1.0f;
};

}  // namespace zk::media
