// A deleted exFAT file that needed a FAT chain: the chain some drivers leave
// behind is followed when the allocation bitmap agrees with it; without it
// the rebuilt run is a guess, and the recoverable percentage says so. A
// deleted file whose clusters a file deleted after it took is not whole
// either, although the bitmap calls them free.
#include <gtest/gtest.h>

#include <fstream>

#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/exfat/ExFatClaims.h"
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

// The root directory's entry set of the file named name: its bytes and
// where it lies in the image.
struct RootSet {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
};

RootSet FindRootSet(CExFATVolume& v, const std::string& name) {
  std::vector<uint32_t> root;
  EXPECT_TRUE(v.GetFileClusterList(v.RootDirCluster(), root, 0));
  const std::vector<uint8_t> d = ReadClusters(v, root);
  const uint32_t cs = v.ClusterSize();
  for (std::size_t i = 0; i + 32 <= d.size(); i += 32) {
    const std::size_t q = d[i + 1];
    if ((d[i] & 0x7F) != 0x05 || i + (q + 1) * 32 > d.size()) continue;
    const std::vector<uint8_t> set(d.begin() + i, d.begin() + i + (q + 1) * 32);
    if (Utf8(v.GetName(set, uint8_t(q))) != name) continue;
    // The file entry's bytes hold the time stamps: where it lies.
    return {set, v.HeapOffset() + uint64_t(root[i / cs] - 2) * cs + i % cs};
  }
  ADD_FAILURE() << "no set " << name;
  return {};
}

void WriteAt(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(f.good());
}

// GAPB.BIN was deleted, then "Fragmented Gone.bin" was written from its
// first cluster on and deleted too: the bitmap calls GAPB's clusters free,
// yet they hold the later file's bytes.
TEST(ExFatReusedClusters, ClustersALaterDeletedFileTookAreLostToTheEarlierOneOnly) {
  for (const char* image : {"exfat-4k", "exfat-512"}) {
    SCOPED_TRACE(image);
    TempDir dir;
    const std::string path = Fixture(dir, image);
    const std::string bsd = std::string("reused-") + image;
    zk::RawDevice::Map(bsd, {path, 0, 0, 0});
    RootSet gapb;
    {
      CExFATVolume v(bsd, L"/");
      ASSERT_TRUE(v.IsOpen());
      gapb = FindRootSet(v, "GAPB.BIN");
      const RootSet gone = FindRootSet(v, "Fragmented Gone.bin");
      ASSERT_EQ(v.GetFirstCluster(gapb.bytes), v.GetFirstCluster(gone.bytes)) << "the fixture reused GAPB's clusters";
      ASSERT_EQ(v.GetStreamFlags(gapb.bytes), 3) << "GAPB was stored without a chain";
      EXPECT_EQ(v.GetStraightRunPercent(gapb.bytes), 0);
      EXPECT_EQ(v.GetRecoverPercent(gapb.bytes), 0);
      // The later file keeps what it had: only the live file it stepped
      // over is lost to it.
      EXPECT_EQ(v.GetRecoverPercent(gone.bytes), 50);
    }
    // Dated after "Fragmented Gone.bin", GAPB would own the clusters and
    // the other file would lose them.
    ASSERT_FALSE(gapb.bytes.empty());
    std::vector<uint8_t> later = gapb.bytes;
    later[11] = uint8_t(later[11] + 0x10);  // created eight years later
    SetExFatChecksum(later);
    WriteAt(path, gapb.at, {later.begin(), later.begin() + 32});  // the checksum lies in the file entry
    CExFATVolume v(bsd, L"/");
    EXPECT_EQ(v.GetStraightRunPercent(later), 100);
    const int gone = v.GetRecoverPercent(FindRootSet(v, "Fragmented Gone.bin").bytes);
    EXPECT_LT(gone, 50);
    EXPECT_GT(gone, 0);
  }
}

// A file entry's stamps: created and modified (date, time, hundredths, UTC
// offset byte).
std::vector<uint8_t> Stamped(uint16_t cDate, uint16_t cTime, uint8_t c10ms, uint8_t cUtc, uint16_t mDate,
                             uint16_t mTime, uint8_t m10ms, uint8_t mUtc) {
  std::vector<uint8_t> e(32, 0);
  auto put16 = [&](std::size_t at, uint16_t v) {
    e[at] = uint8_t(v);
    e[at + 1] = uint8_t(v >> 8);
  };
  put16(8, cTime), put16(10, cDate), put16(12, mTime), put16(14, mDate);
  e[20] = c10ms, e[21] = m10ms, e[22] = cUtc, e[23] = mUtc;
  return e;
}

TEST(ExFatReusedClusters, WhoWroteLastIsToldInUtcAndTiesCountAsLost) {
  using zk::exfat::ClusterClaims;
  using zk::exfat::LastWritten;
  constexpr uint16_t k2020 = (40 << 9) | (1 << 5) | 1, k2019 = (39 << 9) | (1 << 5) | 1;
  constexpr uint16_t k10h = 10 << 11, k11h = 11 << 11;
  const auto at10 = Stamped(k2020, k10h, 0, 0, k2019, 0, 0, 0);
  // The later of created and modified: a copy keeps its source's old
  // modification time but is created when its clusters are taken.
  EXPECT_EQ(LastWritten(at10), LastWritten(Stamped(k2019, 0, 0, 0, k2020, k10h, 0, 0)));
  EXPECT_GT(LastWritten(at10), LastWritten(Stamped(k2019, k11h, 0, 0, k2019, k11h, 0, 0)));
  // 10:00 at UTC+1 is 09:00 UTC; 10:00 at UTC-5 is 15:00 UTC; hundredths count.
  EXPECT_LT(LastWritten(Stamped(k2020, k10h, 0, 0x80 | 4, k2019, 0, 0, 0)), LastWritten(at10));
  EXPECT_GT(LastWritten(Stamped(k2020, k10h, 0, 0x80 | (128 - 20), k2019, 0, 0, 0)),
            LastWritten(Stamped(k2020, k11h, 0, 0, k2019, 0, 0, 0)));
  EXPECT_GT(LastWritten(Stamped(k2020, k10h, 150, 0, k2019, 0, 0, 0)), LastWritten(at10));

  ClusterClaims claims;
  const ClusterClaims::Owner early{10, 4096, 100}, same{20, 4096, 200}, self{30, 4096, 200};
  claims.Add(early, {10, 11});
  claims.Add(same, {11, 12});
  claims.Add(self, {10, 11, 12, 2000});
  EXPECT_FALSE(claims.TakenLater(10, self)) << "an earlier file's claim";
  EXPECT_TRUE(claims.TakenLater(11, self)) << "a file written at the same time";
  EXPECT_FALSE(claims.TakenLater(2000, self)) << "its own claim";
  EXPECT_TRUE(claims.TakenLater(10, early));
  EXPECT_FALSE(claims.TakenLater(13, early));
}

}  // namespace
