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
  uint64_t total = 0, free = 0;
  bool readable = true;
  nr->GetDataRuns().ForEach([&](DataRunEntry* run) {
    // A sparse run stores nothing: nothing of it can be lost.
    if (run->startLcn < 0 || !readable) return;
    uint64_t f = 0;
    if (!CountFree(volume, run->startLcn, run->clusterCount, &f)) readable = false;
    total += run->clusterCount;
    free += f;
  });
  if (!readable) return 0;
  if (total == 0) return nr->GetDataRuns().GetHead() ? 100 : 0;
  return uint32_t(free * 100 / total);
}

uint32_t CBitmapDataManager::GetRunFreePercent(CNTFSVolume* volume, int64_t lcn, uint64_t count) const {
  if (!volume) return 0;
  if (lcn < 0 || count == 0) return 100;
  uint64_t free = 0;
  if (!CountFree(volume, lcn, count, &free)) return 0;
  return uint32_t(free * 100 / count);
}

bool CBitmapDataManager::CountFree(CNTFSVolume* volume, int64_t lcn, uint64_t count, uint64_t* free) const {
  *free = 0;
  if (!volume) return false;
  CMftRecord bitmap(volume);
  bitmap.SetAttrMask(CMftRecord::kMaskData);
  if (!bitmap.ReadRecord(ntfs::kBitmapRecord) || !bitmap.ParseAttrs()) return false;
  CNtfsAttr* data = bitmap.FindData(nullptr);
  if (!data) return false;
  const uint64_t first = uint64_t(lcn);
  const uint64_t byte = first / 8;
  // Clusters the bitmap does not describe lie beyond the volume: nothing
  // there was ever another file's.
  if (byte > data->QueryDataSize()) {
    *free = count;
    return true;
  }
  // Every cluster is its own bit, clear when free; the bytes are read in
  // pieces so that a long run needs no large buffer.
  const uint64_t last = first + count - 1;
  const uint64_t bytes = last / 8 - byte + 1;
  constexpr uint64_t kPiece = 65536;
  std::vector<uint8_t> buf(std::min<uint64_t>(bytes, kPiece));
  for (uint64_t done = 0; done < bytes;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(kPiece, bytes - done));
    uint32_t got = 0;
    if (!data->ReadDataAt(byte + done, buf.data(), want, &got) || got != want) return false;
    for (uint32_t i = 0; i < want; ++i) {
      const uint64_t base = (byte + done + i) * 8;
      for (uint32_t b = 0; b < 8; ++b) {
        const uint64_t c = base + b;
        if (c < first || c > last) continue;
        if ((buf[i] & (1u << b)) == 0) ++*free;
      }
    }
    done += want;
  }
  return true;
}
