// The real scan service over a raw image that holds files at known
// offsets, deep-scan records naming them, and media made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan/NSFileData.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace zk::test {

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs ffmpeg quietly; false when it failed.
inline bool Ffmpeg(const std::string& arguments) {
  return std::system(("ffmpeg -nostdin -loglevel error -y " + arguments).c_str()) == 0;
}

// A 2-second 440 Hz tone in the container of `ext`.
inline std::string MakeTone(const std::string& folder, const std::string& ext, double seconds = 2) {
  const std::string path = folder + "/tone." + ext;
  const std::string codec = ext == "m4a" ? "-c:a aac " : ext == "ogg" ? "-c:a libvorbis " : "";
  EXPECT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) + " " + codec + path))
      << path;
  return path;
}

// A 320x240 test picture clip at 25 frames a second, with a tone.
inline std::string MakeClip(const std::string& folder, const std::string& ext, double seconds = 3) {
  const std::string path = folder + "/clip." + ext;
  const std::string d = std::to_string(seconds);
  EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc=duration=" + d + ":size=320x240:rate=25 -f lavfi -i sine=duration=" + d +
                     " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " + path))
      << path;
  return path;
}

// Files laid one after another in a raw image (4096-byte aligned), each
// named by a deep-scan record.
class PlantedImage {
 public:
  explicit PlantedImage(std::string bsd) : bsd_(std::move(bsd)) {}

  std::shared_ptr<NSFileData> Add(const std::string& name, const std::vector<uint8_t>& bytes) {
    while (image_.size() % 4096) image_.push_back(0);
    auto record = std::make_shared<NSDeepScanFileModel>();
    record->setBase(image_.size());
    record->setOffset(0);
    record->setFileSize(bytes.size());
    record->setReadBlockSize(1 << 20);
    record->setScanBlockSize(512);
    const auto dot = name.find_last_of('.');
    record->setExtname(dot == std::string::npos ? "" : name.substr(dot + 1));
    record->setVolumeName(bsd_);
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    auto file = NSFileData::CreateDeep(record, "/");
    file->setFileName(name);
    return file;
  }
  // Pads the image and writes it.
  void Write(const std::string& path) {
    image_.resize(image_.size() + 65536, 0);
    WriteAll(path, image_);
  }
  const std::string& bsd() const { return bsd_; }

 private:
  std::string bsd_;
  std::vector<uint8_t> image_;
};

}  // namespace zk::test
