// Deleted-file and formatted scans of a FAT32 volume, read from its raw
// device through CFAT32Volume; finds go to the delegate as found-file
// records. One scan at a time, on the calling thread.
#pragma once

#include "filesystems/scanners/FatScanner.h"

class ScanFAT32 : public zk::scanners::FatScanner<CFAT32Volume> {};
