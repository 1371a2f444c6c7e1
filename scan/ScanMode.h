// The three scans: what the home window offers, the scan page runs, a scan
// record names and a found file was found by.
#pragma once

#include <cstdint>

namespace zk::scan {

// The numbers are those of stored records and of the scan page; they convert
// to the plain integer that recoverers take.
enum ScanMode : int64_t {
  kDeletedScan = 0,
  kDeepScan = 1,
  kFormattedScan = 2,
};

// The scan mode argument of the service's file operations (12, 14, 15, 18):
// 2 is a formatted-scan hit, 1 a deleted-file hit, as clients have always
// sent them (the service reads anything but 2 as a deleted-file hit).
constexpr uint64_t WireScanMode(ScanMode mode) { return mode == kFormattedScan ? 2 : 1; }

}  // namespace zk::scan
