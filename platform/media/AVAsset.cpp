/*
 * Wraps one media file that is opened on the first query, through the overridable OpenMedia, and
 * kept for the asset's life. Every query holds the asset's mutex, so opening and decoding never
 * run twice at once. A file that fails to open is not tried again, and each query then answers
 * zero, empty or invalid.
 */
#include "platform/media/AVAsset.h"

#include "platform/media/MediaFile.h"
#include "platform/media/SoundOutput.h"

std::shared_ptr<AVAsset> AVAsset::assetWithPath(const std::string& path) {
  return std::make_shared<AVAsset>(path, nullptr);
}

std::shared_ptr<AVAsset> AVAsset::assetWithData(std::shared_ptr<const std::vector<uint8_t>> data) {
  return std::make_shared<AVAsset>(std::string(), std::move(data));
}

AVAsset::AVAsset(std::string path, std::shared_ptr<const std::vector<uint8_t>> data)
    : path_(std::move(path)), data_(std::move(data)) {}

AVAsset::~AVAsset() = default;

std::unique_ptr<zk::media::MediaFile> AVAsset::OpenMedia() {
  // Data given in memory takes precedence over the path.
  return data_ ? zk::media::MediaFile::OpenData(data_) : zk::media::MediaFile::OpenPath(path_);
}

zk::media::MediaFile* AVAsset::File() {
  if (!tried_) {
    tried_ = true;
    file_ = OpenMedia();
  }
  return file_.get();
}

bool AVAsset::isPlayable() {
  std::lock_guard<std::mutex> g(lock_);
  return File() != nullptr;
}

size_t AVAsset::tracksWithMediaType(const std::string& type) {
  std::lock_guard<std::mutex> g(lock_);
  auto* f = File();
  if (!f) return 0;
  if (type == AVMediaTypeVideo) return f->HasVideo() ? 1 : 0;
  if (type == AVMediaTypeAudio) return f->HasAudio() ? 1 : 0;
  return 0;
}

CMTime AVAsset::duration() {
  std::lock_guard<std::mutex> g(lock_);
  auto* f = File();
  // For example 2.5 s at timescale 600 gives value 1500.
  if (!f || f->Duration() <= 0) return {};
  return CMTimeMakeWithSeconds(f->Duration(), kTimescale);
}

int AVAsset::width() {
  std::lock_guard<std::mutex> g(lock_);
  auto* f = File();
  return f ? f->Width() : 0;
}

int AVAsset::height() {
  std::lock_guard<std::mutex> g(lock_);
  auto* f = File();
  return f ? f->Height() : 0;
}

QImage AVAsset::FrameAt(double seconds) {
  std::lock_guard<std::mutex> g(lock_);
  auto* f = File();
  if (!f) return {};
  // Repaints at the same moment reuse the picture.
  if (seconds == lastFrameTime_) return lastFrame_;
  lastFrame_ = f->FrameAt(seconds);
  lastFrameTime_ = seconds;
  return lastFrame_;
}

std::shared_ptr<const std::vector<float>> AVAsset::Sound() {
  std::lock_guard<std::mutex> g(lock_);
  if (!soundTried_) {
    soundTried_ = true;
    auto* f = File();
    auto samples = std::make_shared<std::vector<float>>();
    // Decoded once at the sound output's rate and channel count; a failure leaves sound_ null, and
    // that null is returned from then on.
    if (f && f->HasAudio() && f->DecodeAudio(*samples, zk::media::SoundOutput::kRate, zk::media::SoundOutput::kChannels))
      sound_ = std::move(samples);
  }
  return sound_;
}
