// One media file opened through libavformat, from a path or from bytes in
// memory: its duration and tracks, its whole sound track as samples, and
// the picture of the video track at a time.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zk::media {

class MediaFile {
 public:
  // nullptr when the file cannot be opened or holds no track we can decode.
  static std::unique_ptr<MediaFile> OpenPath(const std::string& path);
  static std::unique_ptr<MediaFile> OpenData(std::shared_ptr<const std::vector<uint8_t>> data);
  // Bytes fetched on demand: `read` fills up to n bytes at an offset and
  // answers how many it gave (0: none to be had); `size` is the whole length.
  using ReadFn = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t n)>;
  static std::unique_ptr<MediaFile> OpenReader(ReadFn read, uint64_t size);
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // Seconds; 0 when the container tells no duration.
  double Duration() const { return duration_; }
  bool HasVideo() const { return videoStream_ >= 0; }
  bool HasAudio() const { return audioStream_ >= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The whole sound track as interleaved 32-bit float samples at the rate
  // and channel count asked for; false when there is none or it does not
  // decode.
  bool DecodeAudio(std::vector<float>& out, int rate, int channels);
  // The picture shown at `seconds`: the last frame that starts at or before
  // it (the first frame for earlier times); a null image when nothing
  // decodes.
  QImage FrameAt(double seconds);

  struct Impl;

 private:
  MediaFile();
  bool Open();
  std::unique_ptr<Impl> impl_;
  double duration_ = 0;
  int videoStream_ = -1;
  int audioStream_ = -1;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace zk::media
