#include "platform/diskarbitration/RawDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class RawDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zkrawXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path_ = tmpl;
    std::vector<unsigned char> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 4096);
    close(fd);
  }
  void TearDown() override {
    zk::RawDevice::ClearMap();
    unlink(path_.c_str());
  }
  std::string path_;
};

TEST_F(RawDeviceTest, WindowBoundsReadsAndSizes) {
  zk::RawDevice::Map("disk9", {path_, 0, 0, 0});
  zk::RawDevice::Map("disk9s1", {path_, 1024, 1536, 0});

  int whole = zk::RawDevice::Open("/dev/rdisk9");
  ASSERT_GE(whole, 0);
  EXPECT_EQ(zk::RawDevice::Size(whole), 4096);
  EXPECT_EQ(zk::RawDevice::BlockSize(whole), 512u);
  EXPECT_EQ(zk::RawDevice::BlockCount(whole), 8u);

  int part = zk::RawDevice::Open("/dev/disk9s1");
  ASSERT_GE(part, 0);
  EXPECT_EQ(zk::RawDevice::Size(part), 1536);
  unsigned char buf[64];
  ASSERT_EQ(zk::RawDevice::Pread(part, buf, 4, 0), 4);
  EXPECT_EQ(buf[0], static_cast<unsigned char>(1024 * 7));
  // Short at the window's end, nothing beyond it.
  EXPECT_EQ(zk::RawDevice::Pread(part, buf, 64, 1536 - 10), 10);
  EXPECT_EQ(zk::RawDevice::Pread(part, buf, 64, 1536), 0);
  EXPECT_EQ(zk::RawDevice::Pread(part, buf, 64, 1ull << 40), 0);

  EXPECT_EQ(zk::RawDevice::Close(part), 0);
  EXPECT_EQ(zk::RawDevice::Close(whole), 0);
  EXPECT_EQ(zk::RawDevice::Pread(part, buf, 4, 0), -1);
}

TEST_F(RawDeviceTest, UnknownNamesAndWindowsPastTheEnd) {
  EXPECT_EQ(zk::RawDevice::Open("/dev/rdisk77"), -1);
  EXPECT_EQ(zk::RawDevice::Open("/etc/passwd"), -1);
  EXPECT_EQ(zk::RawDevice::BsdNameOf("/dev/rdisk2s3"), "disk2s3");
  EXPECT_EQ(zk::RawDevice::BsdNameOf("/dev/../etc"), "");
  zk::RawDevice::Map("disk8", {path_, 8192, 0, 0});
  int fd = zk::RawDevice::Open("/dev/rdisk8");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zk::RawDevice::Size(fd), 0);
  zk::RawDevice::Close(fd);
}

}  // namespace
