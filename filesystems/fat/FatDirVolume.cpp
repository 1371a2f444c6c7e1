/*
 * Holds the directory-entry logic shared by the FAT16 and FAT32 readers, on top of the core's
 * chain and cluster reads. StartOf assembles an entry's first cluster, NameOf prefers the long
 * name over the short one, and SameName compares exactly or after upper-casing, depending on the
 * kind. FindInFolder walks a folder's chain with these, and GetRecoverPercent scores deleted and
 * live entries differently.
 */
#include "filesystems/fat/FatDirVolume.h"

#include <unicode/uchar.h>

#include <cstring>

#include "filesystems/WideString.h"
#include "filesystems/fat/FatDirEntry.h"
#include "filesystems/fat/FatLayout.h"

namespace zk::fat {

using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;

namespace {
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(u_toupper(static_cast<UChar32>(c)));
  return s;
}
}  // namespace

uint32_t FatDirVolume::StartOf(Bytes e) const {
  // Example: a high word of 0x0001 and a low word of 0x0002 give cluster 0x10002; kinds without a
  // high word read the low word only.
  const uint32_t high = Kind().highWord ? uint32_t(Le16(e, kClusterHigh)) << 16 : 0;
  return high | Le16(e, kClusterLow);
}

uint64_t FatDirVolume::GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                             uint64_t* inUse) {
  // A cluster counts as free when its FAT entry says so.
  return DeletedRun(start, size, [this](uint32_t c) { return FatSaysFree(c); }, list, inUse);
}

int FatDirVolume::GetRecoverPercent(Bytes entry) {
  if (!IsOpen() || entry.size() < kEntrySize) return 0;
  const uint64_t size = Le32(entry, kFileSize);
  const uint32_t start = StartOf(entry);
  if (Le8(entry, kName) != kDeletedMark) return LiveChainPercent(start, size);
  // A zero-byte file gives m=0, skips the walk and scores 100 (or 99).
  const uint64_t m = ClustersOf(size);
  uint64_t inUse = 0;
  const uint64_t freeCount = m ? GetDeletedClusterList(start, size, nullptr, &inUse) : 0;
  if (freeCount >= m && inUse == 0) return Kind().highWord && Le16(entry, kClusterHigh) == 0 ? 99 : 100;
  return zk::fs::FatChain::DeletedPercent(freeCount, m, inUse);
}

std::wstring FatDirVolume::GetLongName(Bytes entries, std::size_t index) { return LongNameBefore(entries, index); }

std::string FatDirVolume::GetShortName(Bytes entry) { return ShortName(entry, Kind().folderExtension); }

std::string FatDirVolume::FormatDateTime(uint16_t date, uint16_t time) { return FormatFatDateTime(date, time); }

std::wstring FatDirVolume::NameOf(Bytes entries, std::size_t index) {
  std::wstring n = LongNameBefore(entries, index);
  if (n.empty()) n = stringToWString(GetShortName(zk::fs::Slice(entries, index * kEntrySize, kEntrySize)));
  return n;
}

bool FatDirVolume::SameName(const std::wstring& a, const std::wstring& b) const {
  if (!Kind().foldCase) return a == b;
  // Under case folding an empty name never matches.
  return !a.empty() && Upper(a) == Upper(b);
}

int64_t FatDirVolume::FindInFolder(uint32_t dirCluster, const std::wstring& name) {
  if (!IsOpen()) return -1;
  std::vector<uint32_t> list;
  if (!GetFileClusterList(dirCluster, list, 0)) return -1;
  const uint32_t cs = ClusterSize();
  // Two clusters: the one before stays in the first half, so long names that
  // begin in it are found.
  std::vector<uint8_t> buf(std::size_t(cs) * 2, 0);
  const std::size_t perCluster = cs / kEntrySize;
  for (uint32_t c : list) {
    // The previous cluster moves to the front half before the next one is read behind it.
    std::memmove(buf.data(), buf.data() + cs, cs);
    if (!ReadCluster(c, buf.data() + cs, cs)) continue;
    const Bytes entries(buf);
    for (std::size_t j = 0; j < perCluster; ++j) {
      // Indexing into the two-cluster buffer lets LongNameBefore step back into the earlier
      // cluster.
      const std::size_t i = perCluster + j;
      const Bytes e = zk::fs::Slice(entries, i * kEntrySize, kEntrySize);
      if (Le8(e, kName) == 0) break;
      if (Le8(e, kAttributes) == kAttrLongName) continue;
      if (SameName(NameOf(entries, i), name)) return StartOf(e);
    }
  }
  return -1;
}

}  // namespace zk::fat
