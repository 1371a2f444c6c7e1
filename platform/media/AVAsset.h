// Media times and assets: a time is a value over a timescale (ticks per
// second); an asset is one media file, opened on first need.
#pragma once

#include <QImage>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/NSObject.h"

struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0: an invalid time
};
inline CMTime CMTimeMake(int64_t value, int32_t timescale) { return {value, timescale}; }
inline CMTime CMTimeMakeWithSeconds(double seconds, int32_t timescale) {
  return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
}
// NaN for an invalid time.
inline double CMTimeGetSeconds(CMTime t) {
  return t.timescale > 0 ? static_cast<double>(t.value) / t.timescale : std::nan("");
}
inline constexpr CMTime kCMTimeZero{0, 1};

namespace zk::media {
class MediaFile;
}

inline constexpr const char* AVMediaTypeVideo = "vide";
inline constexpr const char* AVMediaTypeAudio = "soun";

class AVAsset : public NSObject {
 public:
  static constexpr int32_t kTimescale = 600;

  static std::shared_ptr<AVAsset> assetWithPath(const std::string& path);
  static std::shared_ptr<AVAsset> assetWithData(std::shared_ptr<const std::vector<uint8_t>> data);
  ~AVAsset() override;

  // Opened, with a track that decodes.
  bool isPlayable();
  // The number of tracks of the kind (0 or 1 here).
  size_t tracksWithMediaType(const std::string& type);
  // Invalid (timescale 0) when the file does not open or tells no duration.
  CMTime duration();
  int width();
  int height();
  // The picture at a time (null when there is none); decoding runs under the
  // asset's lock.
  QImage FrameAt(double seconds);
  // The whole sound track (interleaved floats); empty when there is none.
  std::shared_ptr<const std::vector<float>> Sound();

  AVAsset(std::string path, std::shared_ptr<const std::vector<uint8_t>> data);

 protected:
  // Opens the media once, on first need (the asset's lock held).
  virtual std::unique_ptr<zk::media::MediaFile> OpenMedia();

 private:
  zk::media::MediaFile* File();  // lock held
  std::mutex lock_;
  std::string path_;
  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::unique_ptr<zk::media::MediaFile> file_;
  bool tried_ = false;
  std::shared_ptr<const std::vector<float>> sound_;
  bool soundTried_ = false;
  double lastFrameTime_ = -1;
  QImage lastFrame_;
};
