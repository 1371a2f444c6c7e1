#include <gtest/gtest.h>

#include "platform/diskarbitration/RawDevice.h"
#include "recovery/CDiskMappingPointer.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

using zk::test::TempDir;

class DiskMappingPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = zk::test::PatternBytes("window", 64 * 1024);
    zk::test::WriteFile(dir_ / "d.img", dev_);
    zk::RawDevice::Map("disk30", {dir_ / "d.img", 0, 0, 0});
  }
  void TearDown() override { zk::RawDevice::ClearMap(); }
  TempDir dir_;
  std::vector<uint8_t> dev_;
};

TEST_F(DiskMappingPointer, OpensAlignsAndSeeks) {
  CDiskMappingPointer p("disk30", 5000, 0, 4096, 512);
  ASSERT_EQ(p.m_Error, CDiskMappingPointer::kReady);
  EXPECT_TRUE(p.m_IsOpen);
  EXPECT_FALSE(p.m_IsKext);
  EXPECT_EQ(p.m_DiskSize, 64 * 1024);
  EXPECT_EQ(p.m_Base, 4608);
  EXPECT_EQ(p.m_Pos, 392);
  EXPECT_EQ(p.m_StartBase, 4608);
  const uint8_t* b = p.Take(4096);  // reaches past the first window: loaded whole
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4096), std::vector<uint8_t>(dev_.begin() + 5000, dev_.begin() + 9096));

  // A place within the first half of the window keeps the window.
  EXPECT_TRUE(p.SeekTo(4608 + 1000));
  EXPECT_EQ(p.m_Base, 4608);
  EXPECT_EQ(p.m_Pos, 1000);
  // Far away: the window moves to the aligned place before it.
  EXPECT_TRUE(p.SeekTo(30000));
  EXPECT_EQ(p.m_Base, 30000 - 30000 % 512);
  b = p.Take(10);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], dev_[30000]);
  // Beyond the device: nothing is read and nothing handed out.
  EXPECT_FALSE(p.SeekTo(64 * 1024 + 1));
  EXPECT_EQ(p.Take(1), nullptr);
  EXPECT_EQ(p.Take(4097), nullptr);  // never more than a window
  EXPECT_EQ(p.Take(-1), nullptr);

  // A relative move that stays in the first half does not move.
  CDiskMappingPointer q("disk30", 0, 0, 4096, 512);
  EXPECT_FALSE(q.SeekFromStart(100));
  EXPECT_EQ(q.m_Pos, 0);
  EXPECT_TRUE(q.SeekFromStart(3000));
  ASSERT_NE(q.Take(1), nullptr);
  EXPECT_EQ(*q.Take(1), dev_[3000]);
}

TEST_F(DiskMappingPointer, RefusesWhatItCannotUse) {
  struct Case { const char* path; int64_t start; int64_t window; int64_t sector; int32_t error; };
  const Case cases[] = {
      {"disk30", 0, 0, 512, CDiskMappingPointer::kReady},  // 0 gives the default window
      {"/dev/rdisk30", 0, 4096, 512, CDiskMappingPointer::kReady},
      {"disk31", 0, 4096, 512, CDiskMappingPointer::kNoSource},
      {"disk30", 0, 4096, 0, CDiskMappingPointer::kBadBlockSizes},
      {"disk30", 0, 4096, 8192, CDiskMappingPointer::kBadBlockSizes},
      {"disk30", 0, -1, 512, CDiskMappingPointer::kBadBlockSizes},
      {"disk30", 0, CDiskMappingPointer::kMaxWindow + 1, 512, CDiskMappingPointer::kBadBlockSizes},
      {"disk30", -5, 4096, 512, CDiskMappingPointer::kBadBlockSizes},
      {"disk30", 64 * 1024, 4096, 512, CDiskMappingPointer::kFirstReadFailed},
  };
  for (const auto& c : cases) {
    CDiskMappingPointer p(c.path, c.start, 0, c.window, c.sector);
    EXPECT_EQ(p.m_Error, c.error) << c.path << " " << c.start << " " << c.window << " " << c.sector;
    if (c.error != CDiskMappingPointer::kReady) {
      EXPECT_EQ(p.Take(0), nullptr);
    }
  }
  EXPECT_EQ(CDiskMappingPointer("disk30", 0, 0, 0, 512).m_ReadBlockBytes, 8 * 1024 * 1024);
}

}  // namespace
