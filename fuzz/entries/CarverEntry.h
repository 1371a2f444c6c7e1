// Fuzz entry for the deep-scan carver: the input is a raw image (see
// FuzzImage.h) that the carver sweeps with a small scan block and read size,
// so that hits straddle the read blocks. The first hits go out as deep-scan
// records (through their text form, as the service hands them out), and
// their bytes are read back and copied into the scratch folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/entries/FuzzImage.h"
#include "platform/diskarbitration/RawDevice.h"
#include "scan/NSDeepScanFileModel.h"
#include "scanservice/FileContents.h"
#include "scanservice/carver/Carver.h"

namespace zk::fuzz::carver {

constexpr std::size_t kMaxReadBack = 3;
constexpr uint64_t kReadBackBytes = 1 << 16;
constexpr uint32_t kScanBlockSize = 512;
constexpr std::size_t kReadBytes = 64 * 1024;

// Returns how many hits the carver reported.
inline std::size_t FuzzCarver(const uint8_t* data, size_t size) {
  FuzzImage image(data, size, "fuzzcarve0");
  if (!image.ok()) return 0;
  const std::string& bsd = image.bsd();
  const int fd = zk::RawDevice::Open(bsd);
  if (fd < 0) return 0;
  const uint64_t deviceSize = uint64_t(std::max<int64_t>(zk::RawDevice::Size(fd), 0));
  zk::carve::Carver::Options o;
  o.end = deviceSize;
  o.blockSize = kScanBlockSize;
  o.readBytes = kReadBytes;
  zk::carve::Carver carver(
      [fd](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        std::size_t done = 0;
        while (done < n) {
          const ssize_t r = zk::RawDevice::Pread(fd, buf + done, n - done, off + done);
          if (r <= 0) break;
          done += std::size_t(r);
        }
        return done;
      },
      deviceSize, o);
  std::size_t hits = 0;
  uint64_t last = 0;
  carver.Run(
      [&](uint64_t position, const std::optional<zk::carve::Carved>& hit, uint64_t offset) {
        // Positions only move forward and stay inside the range.
        if (position < last || position > deviceSize) std::abort();
        last = position;
        if (!hit) return;
        if (offset >= deviceSize || hit->length > deviceSize - offset) std::abort();
        if (hits++ >= kMaxReadBack) return;
        NSDeepScanFileModel r;
        r.setBase(offset);
        r.setOffset(0);
        r.setFileSize(hit->length);
        r.setReadBlockSize(kReadBytes);
        r.setScanBlockSize(kScanBlockSize);
        r.setExtname(hit->ext);
        r.setVolumeName(bsd);
        const auto record = zk::scanservice::DeepRecordFromText(r.JsonData());
        if (!record) return;
        const auto bytes = zk::scanservice::DeepFileData(*record, kReadBackBytes);
        if (!bytes) return;
        const std::string name =
            zk::scanservice::SafeComponent("hit" + std::to_string(hits) + "." + record->Extname());
        std::ofstream out(ScratchDir() + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
      },
      [] { return false; }, [] {});
  zk::RawDevice::Close(fd);
  return hits;
}

}  // namespace zk::fuzz::carver
