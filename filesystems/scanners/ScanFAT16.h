// Deleted-file and formatted scans of a FAT16 volume, read from its raw
// device through CFATVolume (the root folder is the fixed root area); finds
// go to the delegate as found-file records. One scan at a time, on the
// calling thread.
#pragma once

#include "filesystems/scanners/FatScanner.h"

class ScanFAT16 : public zk::scanners::FatScanner<CFATVolume> {
 public:
  using FatScanner::intoFDT;
};
