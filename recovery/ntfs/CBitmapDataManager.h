// Estimates how much of a file's clusters the volume's $Bitmap still marks
// free: each cluster counts, and one now in use (another file's, since) is
// lost.
#pragma once

#include <cstdint>

class CNTFSVolume;
class CNtfsAttr;

class CBitmapDataManager {
 public:
  // 100 for resident data; otherwise the share of the clusters of all the
  // runs (sparse runs store nothing and do not count) that are free, 100
  // only when every one is; 0 without runs or when the bitmap cannot be
  // read.
  uint32_t GetFreePercent(CNTFSVolume* volume, CNtfsAttr* attr) const;
  // The share of the count clusters from lcn that are free. 100 for no
  // clusters and for sparse runs and runs beyond the bitmap; 0 when the
  // bitmap cannot be read.
  uint32_t GetRunFreePercent(CNTFSVolume* volume, int64_t lcn, uint64_t count) const;

 private:
  bool CountFree(CNTFSVolume* volume, int64_t lcn, uint64_t count, uint64_t* free) const;
};
