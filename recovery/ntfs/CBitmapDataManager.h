// Estimates how much of a file's clusters the volume's $Bitmap still marks
// free. The measure counts whole bitmap bytes: a byte counts as free only
// when every cluster of the run that it covers is free.
#pragma once

#include <cstdint>

class CNTFSVolume;
class CNtfsAttr;

class CBitmapDataManager {
 public:
  // 100 for resident data; otherwise the mean of GetRunFreePercent over the
  // runs (every run weighs the same), 0 without runs.
  uint32_t GetFreePercent(CNTFSVolume* volume, CNtfsAttr* attr) const;
  // Percentage of the bitmap bytes covering count clusters from lcn whose
  // bits (of this run) are all clear. 100 for runs beyond the bitmap (sparse
  // runs included); 0 when the bitmap cannot be read.
  uint32_t GetRunFreePercent(CNTFSVolume* volume, int64_t lcn, uint64_t count) const;
};
