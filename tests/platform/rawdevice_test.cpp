#include "platform/diskarbitration/RawDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/diskarbitration/RawDeviceMapping.h"

namespace {

class RawDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "zkrawXXXXXX").string();
    char* tmpl = name.data();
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

// A window mapped in place: the same bytes Pread gives, also after its
// pages are released; a file cut short under the mapping reads as zeros
// where its pages are gone, counted as faults, and the process lives on.
TEST_F(RawDeviceTest, MappedWindowsReadInPlaceAndSurviveAFileCutShort) {
  zk::RawDevice::Map("disk9s2", {path_, 1536, 2048, 0});  // off the page grid
  const int fd = zk::RawDevice::Open("disk9s2");
  ASSERT_GE(fd, 0);
  auto mapping = zk::RawDeviceMapping::Map(fd);
  ASSERT_NE(mapping, nullptr);
  ASSERT_EQ(mapping->Size(), 2048u);
  std::vector<unsigned char> read(2048);
  ASSERT_EQ(zk::RawDevice::Pread(fd, read.data(), read.size(), 0), 2048);
  EXPECT_EQ(std::memcmp(mapping->Data(), read.data(), read.size()), 0);
  mapping->WillNeed(0, 2048);
  mapping->Release(0, 2048);
  EXPECT_EQ(std::memcmp(mapping->Data(), read.data(), read.size()), 0);
  EXPECT_EQ(mapping->Faults(), 0u);

  // A file of several pages, cut to one once mapped.
  std::vector<unsigned char> big(4 * 4096);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i % 251 + 1);
  FILE* f = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), f), big.size());
  std::fclose(f);
  zk::RawDevice::Map("disk10", {path_, 0, 0, 0});
  const int whole = zk::RawDevice::Open("disk10");
  auto cut = zk::RawDeviceMapping::Map(whole);
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(::truncate(path_.c_str(), 4096), 0);
  const volatile unsigned char* bytes = cut->Data();
  EXPECT_EQ(bytes[100], big[100]);
  EXPECT_EQ(bytes[3 * 4096 + 5], 0);
  EXPECT_EQ(bytes[2 * 4096], 0);
  EXPECT_EQ(cut->Faults(), 2u);
  EXPECT_EQ(mapping->Faults(), 0u);
  cut.reset();
  mapping.reset();
  zk::RawDevice::Close(whole);
  zk::RawDevice::Close(fd);
}

// The guard takes only its own pages: any other SIGBUS goes on to the
// handler before it (the sanitizer's, in a sanitized build) or ends the
// process as it would without it. The death tests run in a fresh process
// without the sanitizer's handler, as in a build without sanitizers.
TEST_F(RawDeviceTest, ASigbusOutsideEveryMappingStillEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds signals back and stands between the guard and the kernel; the other "
                  "builds check this";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (saved.empty() ? std::string("handle_sigbus=0") : saved + ":handle_sigbus=0").c_str(), 1);
  auto underGuard = [&](auto&& what) {
    zk::RawDevice::Map("disk11", {path_, 0, 0, 0});
    const int fd = zk::RawDevice::Open("disk11");
    auto mapping = zk::RawDeviceMapping::Map(fd);
    if (!mapping) std::_Exit(3);
    what();
    std::_Exit(0);  // the signal was swallowed
  };
  EXPECT_EXIT(underGuard([] { ::raise(SIGBUS); }), ::testing::KilledBySignal(SIGBUS), "") << "raise";
  EXPECT_EXIT(underGuard([] { ::kill(::getpid(), SIGBUS); }), ::testing::KilledBySignal(SIGBUS), "") << "kill";
  EXPECT_EXIT(underGuard([] { ::sigqueue(::getpid(), SIGBUS, sigval{}); }), ::testing::KilledBySignal(SIGBUS), "")
      << "sigqueue";
  // A real fault, on a file mapped by someone else than the guard.
  EXPECT_EXIT(underGuard([&] {
                const std::string other = path_ + ".other";
                FILE* f = std::fopen(other.c_str(), "wb");
                std::vector<char> page(8192, 'x');
                std::fwrite(page.data(), 1, page.size(), f);
                std::fclose(f);
                const int ofd = ::open(other.c_str(), O_RDONLY);
                auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, ofd, 0));
                ::truncate(other.c_str(), 0);
                (void)bytes[4096];
              }),
              ::testing::KilledBySignal(SIGBUS), "")
      << "fault outside the mappings";
  if (asan) ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else ::unsetenv("ASAN_OPTIONS");
}

}  // namespace
