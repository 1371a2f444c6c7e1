// A deleted exFAT file that needed a FAT chain: the chain some drivers leave
// behind is followed when the allocation bitmap agrees with it; without it
// the rebuilt run is a guess, and the recoverable percentage says so.
#include <gtest/gtest.h>

#include <fstream>

#include "filesystems/exfat/CExFATVolume.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;

constexpr uint32_t kEnd = 0xFFFFFFFFu;

// Writes the FAT entries (cluster, value) into the image's first FAT.
void WriteFat(const std::string& image, const CExFATVolume& v, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [cluster, value] : entries) {
    uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    f.seekp(std::streamoff(v.FatOffset() + 4ull * cluster));
    f.write(reinterpret_cast<const char*>(le), 4);
  }
  ASSERT_TRUE(f.good());
}

std::vector<std::pair<uint32_t, uint32_t>> ChainEntries(const std::vector<uint32_t>& chain) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (std::size_t i = 0; i < chain.size(); ++i) out.push_back({chain[i], i + 1 < chain.size() ? chain[i + 1] : kEnd});
  return out;
}

FoundEntry Find(CExFATVolume& v, const std::string& name) {
  for (const auto& e : WalkExFat(v))
    if (e.name == name) return e;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<uint8_t> Recover(const FoundEntry& e, const std::string& bsd, const TempDir& dir, const std::string& out) {
  auto record = e.Record();
  record->setPerRecoverSuccess(e.percent);
  std::optional<std::string> text = "not called";
  NSRecoverFileExFAT().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      record, bsd, "/", 1, dir / out, nullptr, [&](const std::optional<std::string>& t) { text = t; });
  EXPECT_FALSE(text.has_value()) << text.value_or("");
  return ReadFile(dir / out);
}

TEST(ExFatDeletedChain, ASurvivingChainTheBitmapAgreesWithIsFollowedAnythingElseIsAGuess) {
  TempDir dir;
  const std::string image = Fixture(dir, "exfat-4k");
  zk::RawDevice::Map("chain0", {image, 0, 0, 0});
  std::vector<uint32_t> guess;
  FoundEntry gone;
  uint32_t live = 0;
  {
    CExFATVolume v("chain0", L"/");
    ASSERT_TRUE(v.IsOpen());
    gone = Find(v, "Fragmented Gone.bin");
    ASSERT_TRUE(gone.deleted);
    ASSERT_FALSE(gone.contiguous) << "the fixture's file was stored with a chain";
    // The Linux driver cleared its chain: the rebuilt run is a guess, even
    // where every cluster of it is free.
    EXPECT_LT(gone.percent, 100);
    EXPECT_GT(gone.percent, 0);
    const uint64_t free = v.GetDeletedClusterList(gone.start, gone.size, &guess);
    ASSERT_EQ(free, guess.size());
    ASSERT_GT(guess.size(), 2u);
    live = Find(v, "Fragmented Live.bin").start;
  }

  const struct {
    const char* what;
    bool inUse;  // the chain runs through a live file's cluster
  } cases[] = {{"a chain of free clusters, in another order than the guess", false},
               {"a chain through a cluster a live file holds", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The chain a driver that keeps it would have left: the same clusters
    // with the last two swapped, so that following it shows in the bytes.
    std::vector<uint32_t> chain = guess;
    std::swap(chain[chain.size() - 1], chain[chain.size() - 2]);
    if (c.inUse) chain[1] = live;
    WriteFat(image, CExFATVolume("chain0", L"/"), ChainEntries(chain));
    CExFATVolume v("chain0", L"/");
    const FoundEntry e = Find(v, "Fragmented Gone.bin");
    const auto got = Recover(e, "chain0", dir, std::string("out-") + (c.inUse ? "used" : "free"));
    ASSERT_EQ(got.size(), e.size);
    if (!c.inUse) {
      EXPECT_EQ(e.percent, 100);
      std::vector<uint8_t> want = ReadClusters(v, chain);
      want.resize(e.size);
      EXPECT_TRUE(got == want) << "the chain was not followed";
    } else {
      EXPECT_LT(e.percent, 100);
      EXPECT_TRUE(got == PatternBytes("Fragmented Gone.bin", e.size)) << "the chain was followed into a live file";
    }
  }
}

}  // namespace
