#include "recovery/ntfs/CBitmapDataManager.h"

#include <algorithm>
#include <vector>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/NtfsLayout.h"

uint32_t CBitmapDataManager::GetFreePercent(CNTFSVolume* volume, CNtfsAttr* attr) const {
  if (!attr) return 0;
  auto* nr = dynamic_cast<CNonResidentAttr*>(attr);
  if (!attr->IsNonResident() || !nr) return 100;
  uint64_t sum = 0;
  uint64_t runs = 0;
  nr->GetDataRuns().ForEach([&](DataRunEntry* run) {
    sum += GetRunFreePercent(volume, run->startLcn, run->clusterCount);
    ++runs;
  });
  return runs ? uint32_t(sum / runs) : 0;
}

uint32_t CBitmapDataManager::GetRunFreePercent(CNTFSVolume* volume, int64_t lcn, uint64_t count) const {
  if (!volume) return 0;
  CMftRecord bitmap(volume);
  bitmap.SetAttrMask(CMftRecord::kMaskData);
  if (!bitmap.ReadRecord(ntfs::kBitmapRecord) || !bitmap.ParseAttrs()) return 0;
  CNtfsAttr* data = bitmap.FindData(nullptr);
  if (!data) return 0;

  const uint64_t byte = uint64_t(lcn) / 8;  // a sparse run (-1) lands far beyond the bitmap
  if (byte > data->QueryDataSize()) return 100;
  const uint32_t bit = uint32_t(uint64_t(lcn) % 8);
  const uint32_t first = 8 - bit;
  const uint32_t m = uint32_t(count);  // the count is taken as 32 bits
  uint64_t n = 1;
  uint32_t tail = 0;
  if (m > first) {
    tail = (m - first) % 8;
    n = (m - first) / 8 + 1 + (tail > 0 ? 1 : 0);
  }

  // The bytes are read in pieces so that a long run needs no large buffer.
  constexpr uint64_t kPiece = 65536;
  std::vector<uint8_t> buf(std::min<uint64_t>(n, kPiece));
  uint64_t zeros = 0;
  for (uint64_t done = 0; done < n;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(kPiece, n - done));
    uint32_t got = 0;
    if (!data->ReadDataAt(byte + done, buf.data(), want, &got) || got != want) return 0;
    for (uint32_t i = 0; i < want; ++i) {
      const uint64_t index = done + i;
      uint32_t v = buf[i];
      if (n == 1) {
        v &= ((0xFFu >> (8 - m)) << bit) & 0xFFu;
      } else if (index == 0) {
        v &= (0xFFu << bit) & 0xFFu;
      } else if (index == n - 1 && tail > 0) {
        v &= 0xFFu >> (8 - tail);
      }
      if (v == 0) ++zeros;
    }
    done += want;
  }
  return uint32_t(zeros * 100 / n);
}
