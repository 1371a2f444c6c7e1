/*
 * Decodes a whole track up front through MediaFile into interleaved float samples at SoundOutput's
 * rate and channel count, then times play with a PlaybackClock and starts SoundOutput at the
 * clock's position. No timer marks the end: currentTime, play, pause and isPlaying each call
 * CheckEnd first, which is where an ended track stops, rewinds and tells the delegate.
 */
#include "platform/media/AVAudioPlayer.h"

#include "platform/media/MediaFile.h"
#include "platform/media/SoundOutput.h"

namespace {

// A null file, a file without sound and a failed decode all give nullptr with the same text; a
// null `error` is skipped.
std::shared_ptr<AVAudioPlayer> FromFile(std::unique_ptr<zk::media::MediaFile> file, std::string* error) {
  auto samples = std::make_shared<std::vector<float>>();
  if (!file || !file->HasAudio() ||
      !file->DecodeAudio(*samples, zk::media::SoundOutput::kRate, zk::media::SoundOutput::kChannels)) {
    if (error) *error = "The data could not be read as sound.";
    return nullptr;
  }
  double duration = file->Duration();
  // With no container duration the length comes from the sample count: e.g. 2 channels at 48000
  // Hz, 192000 floats make 96000 frames, 2 seconds.
  if (duration <= 0) {
    duration = static_cast<double>(samples->size()) / zk::media::SoundOutput::kChannels / zk::media::SoundOutput::kRate;
  }
  return std::make_shared<AVAudioPlayer>(std::move(samples), duration);
}

}  // namespace

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::initWithData_error(const std::vector<uint8_t>& data, std::string* error) {
  return FromFile(zk::media::MediaFile::OpenData(std::make_shared<const std::vector<uint8_t>>(data)), error);
}

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::initWithContentsOfURL_error(const std::string& path, std::string* error) {
  return FromFile(zk::media::MediaFile::OpenPath(path), error);
}

AVAudioPlayer::AVAudioPlayer(std::shared_ptr<const std::vector<float>> samples, double duration)
    : samples_(std::move(samples)), duration_(duration) {}

AVAudioPlayer::~AVAudioPlayer() = default;

// Acts only once the running clock has reached the duration; the player is already stopped at 0
// when the delegate hears of it, so the delegate may call play again.
void AVAudioPlayer::CheckEnd() {
  if (!clock_.Running() || clock_.Position() < duration_) return;
  clock_.Stop();
  clock_.Set(0);
  if (output_) output_->Stop();
  if (auto d = delegate.lock()) d->audioPlayerDidFinishPlaying_successfully(*this, true);
}

double AVAudioPlayer::currentTime() {
  CheckEnd();
  return std::min(clock_.Position(), duration_);
}

void AVAudioPlayer::setCurrentTime(double seconds) {
  // While playing, the output restarts at the new position so sound follows the jump.
  clock_.Set(std::clamp(seconds, 0.0, duration_));
  if (clock_.Running() && output_) output_->Start(clock_.Position());
}

void AVAudioPlayer::setVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (output_) output_->SetVolume(volume_);
}

bool AVAudioPlayer::play() {
  CheckEnd();
  if (clock_.Running()) return true;
  clock_.Start();
  // Made on the first play and kept, sharing the decoded samples.
  if (!output_) output_ = std::make_unique<zk::media::SoundOutput>(samples_);
  output_->SetVolume(volume_);
  output_->Start(clock_.Position());  // silent without a device; the clock plays on
  return true;
}

void AVAudioPlayer::pause() {
  CheckEnd();
  clock_.Stop();
  if (output_) output_->Stop();
}

// Keeps the position; no rewind to 0.
void AVAudioPlayer::stop() { pause(); }

bool AVAudioPlayer::isPlaying() {
  CheckEnd();
  return clock_.Running();
}

// Calls no CheckEnd, so it reports only what the output says.
bool AVAudioPlayer::isSounding() const { return output_ && output_->IsSounding(); }
