/*
 * Builds a sparse image of about 4.7 GiB with a hand-written exFAT boot sector and one file beyond
 * the 4 GiB mark. It then recovers that file twice, first through the exFAT recoverer by start
 * cluster and then through the deep-scan copy by base and offset. Both copies must match the
 * written pattern byte for byte. The device name is mapped to the image before the copies and
 * unmapped at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "recovery/NSDeepFileRecovery.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;

// Writes the low `bytes` bytes of v in little-endian order at off; for example, 0xAA55 with 2
// bytes gives 55 AA.
void PutLe(int fd, uint64_t off, uint64_t v, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * i));
  ASSERT_EQ(pwrite(fd, b, bytes, off_t(off)), bytes);
}

// Byte offsets past 4 GiB: a sparse exFAT volume with 32 MiB clusters whose
// file lies at cluster 140 (about 4.4 GiB into the device), read by the
// exFAT recoverer and by the deep-scan copy.
TEST(LargeOffsets, ComputedInSixtyFourBits) {
  TempDir dir;
  const std::string img = dir / "big.img";
  const int fd = ::open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const uint64_t cluster = 32ull << 20, heap = 64 * 512, clusters = 150;
  if (ftruncate(fd, off_t(heap + clusters * cluster)) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the temporary folder cannot hold a sparse 4.7 GiB file";
  }
  ASSERT_EQ(pwrite(fd, "EXFAT   ", 8, 3), 8);
  // These are the exFAT boot-sector fields: FAT offset, FAT length, cluster-heap offset in
  // sectors, cluster count, root cluster, sector shift, cluster shift, FAT count and signature.
  PutLe(fd, 80, 24, 4);
  PutLe(fd, 84, 8, 4);
  PutLe(fd, 88, 64, 4);
  PutLe(fd, 92, clusters, 4);
  PutLe(fd, 96, 2, 4);
  PutLe(fd, 108, 9, 1);
  PutLe(fd, 109, 16, 1);  // 512 << 16 = 32 MiB
  PutLe(fd, 110, 1, 1);
  PutLe(fd, 510, 0xAA55, 2);
  // Cluster numbering starts at 2, so this is 32768 + 138 × 33554432 = 4630544384, which is above
  // 2^32.
  const uint64_t fileAt = heap + (140 - 2) * cluster;
  ASSERT_GT(fileAt, 1ull << 32);
  const auto data = PatternBytes("far away", 1000);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(fileAt)), ssize_t(data.size()));
  ::close(fd);
  zk::RawDevice::Map("disk20s1", {img, 0, 0, 0});

  auto rec = std::make_shared<NSDeletedFileModel>();
  rec->setFileSize(1000);
  rec->setStartCluster(140);
  rec->setDeleteMark(true);
  rec->setPerRecoverSuccess(100);
  // Starts as a value other than nullopt, so a handler that is never called fails the check below.
  std::optional<std::string> text = "unset";
  NSRecoverFileExFAT().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      rec, "disk20s1", "/Volumes/BIG/", 1, dir / "far", nullptr,
      [&](const std::optional<std::string>& t) { text = t; });
  EXPECT_EQ(text, std::nullopt);
  EXPECT_TRUE(ReadFile(dir / "far") == data);

  auto deep = std::make_shared<NSDeepScanFileModel>();
  deep->setVolumeName("disk20s1");
  // Base plus offset equals fileAt, so the read position only lands right if the sum is kept in 64
  // bits.
  deep->setBase(fileAt - 512);
  deep->setOffset(512);
  deep->setFileSize(1000);
  deep->setReadBlockSize(4096);
  deep->setScanBlockSize(512);
  text = "unset";
  std::make_shared<NSDeepFileRecovery>()->SaveDeepFileNow(
      deep, dir / "deep", nullptr, [&](const std::optional<std::string>& t) { text = t; });
  EXPECT_EQ(text, std::nullopt);
  EXPECT_TRUE(ReadFile(dir / "deep") == data);
  zk::RawDevice::ClearMap();
}

}  // namespace
