// Test support for the disk sources: the partitioned image fixture, a
// temporary folder, and a session that records what it reports.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/DiskNames.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSRunLoop.h"

namespace zktest {

// The layout the fixture script writes (512-byte sectors).
struct FixturePartition {
  int number;
  uint64_t offset;
  uint64_t length;
  const char* kind;  // nullptr: no file system
  const char* type;
  const char* label;
};
inline const std::vector<FixturePartition>& PartitionedLayout() {
  static const std::vector<FixturePartition> layout = {
      {1, 2048ull * 512, 69632ull * 512, "msdos", "MS-DOS (FAT32)", "ZKFAT32"},
      {2, 71680ull * 512, 16384ull * 512, "ntfs", "Windows NT File System (NTFS)", "ZKNTFS"},
      {3, 88064ull * 512, 16384ull * 512, "exfat", "ExFAT", "ZKEXFAT"},
      {4, 104448ull * 512, 2048ull * 512, nullptr, nullptr, nullptr},
  };
  return layout;
}
inline constexpr uint64_t kPartitionedImageSize = 54ull * 1024 * 1024;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zk-disk-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = mkdtemp(buf.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Decompresses the partitioned image into the folder; "" on failure.
inline std::string PartitionedImage(const std::string& folder) {
  const std::string src = std::string(ZK_SOURCE_DIR) + "/tests/platform/fixtures/disk/partitioned.img.zst";
  const std::string out = folder + "/partitioned.img";
  const std::string cmd = "zstd -d -q -f '" + src + "' -o '" + out + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  return out;
}

inline std::vector<uint8_t> ReadFileRange(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count);
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(count));
  out.resize(size_t(in.gcount()));
  return out;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs the main run loop's pending work (the session's reports).
inline void TurnMainLoop() {
  NSRunLoop::mainRunLoop()->runPending();
  zk::Clock::Drain();
}

// Undoes every process-wide disk setting of a test.
struct DiskArbitrationReset {
  DiskArbitrationReset() { Reset(); }
  ~DiskArbitrationReset() { Reset(); }
  static void Reset() {
    zk::DAResetForTesting();
    zk::RawDevice::ClearMap();
    zk::DiskNames::ResetForTesting();
  }
};

}  // namespace zktest
