// Fuzz entry for the scan-record reader: the input is a scan-record file. It
// is written into the scratch folder and read as the resume offer and the
// import do, against a disk that is always there and readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/entries/FuzzImage.h"
#include "scan/ScanRecordDisk.h"
#include "scan/ScanRecordFile.h"

namespace zk::fuzz::scanrecord {

class Disk : public ScanRecordDisk {
 public:
  std::optional<std::string> DAVolumeKind() const override { return "msdos"; }
  std::string Name() const override { return "FUZZ"; }
  std::optional<uint64_t> DAMediaSize() const override { return uint64_t(1) << 30; }
  std::string DAMediaBSDName() const override { return "fuzzdisk0"; }
  uint64_t DAMediaBlockSize() const override { return 512; }
  std::string GetRootDir() const override { return "/Volumes/FUZZ"; }
  int32_t ReadState() const override { return 1; }
};

class Services : public ScanRecordDiskServices {
 public:
  std::shared_ptr<ScanRecordDisk> SearchDisk_VolumeKind_DAMediaSize(const std::string&, const std::string&,
                                                                    uint64_t) override {
    return std::make_shared<Disk>();
  }
  bool isKextScan() override { return false; }
  bool LoadKext() override { return false; }
};

inline void FuzzScanRecord(const uint8_t* data, size_t size) {
  const std::string path = ScratchDir() + "/record.zkscan";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) return;
  }
  (void)ScanRecordFile::RecordMatches(path, zk::scan::kDeletedScan, std::string("msdos"), "FUZZ");
  Services services;
  ScanRecordFile::Imported imported;
  (void)ScanRecordFile::Read(path, services, &imported);
  std::remove(path.c_str());
}

}  // namespace zk::fuzz::scanrecord
