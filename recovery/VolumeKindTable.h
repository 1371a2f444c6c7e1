// The one table that says which scanner and which recoverer serve a volume,
// from the kind and type texts of its disk record ("msdos" and
// "MS-DOS (FAT32)", "exfat", "ntfs"). The scan service's scans, previews,
// data replies and saves and the application's recovery manager all choose
// through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recovery/FatRecoveryCore.h"
#include "scan/NSDeletedFileModel.h"

class ScanBase;
class NSRecoverFileFAT16;
class NSRecoverFileFAT32;
class NSRecoverFileExFAT;
class NSRecoverFileNTFS;

namespace zk::recovery {

enum class VolumeFamily { None, FAT16, FAT32, ExFAT, NTFS };

struct VolumeKindRow {
  const char* kind;
  const char* volumeType;  // nullptr: any type of that kind
  VolumeFamily family;
  const char* missingRecoverer;  // the failure text when no recoverer is set
};

// The rows, first match wins.
const std::vector<VolumeKindRow>& VolumeKinds();
VolumeFamily VolumeFamilyOf(const std::string& kind, const std::string& volumeType);

// A scan ready to run on a thread of the caller's: the scanner (for its stop,
// pause, counters and delegate) and the call that runs it. run never throws:
// a scan that fails on the way ends with the scanners' failure text. No
// scanner for VolumeFamily::None.
struct FileSystemScan {
  std::shared_ptr<ScanBase> scanner;
  std::function<void()> run;
};
FileSystemScan MakeFileSystemScan(VolumeFamily family, const std::string& bsdName, const std::string& rootDir,
                                  bool formatted);

// The recoverers a caller holds (any may be missing).
struct DeletedFileRecoverers {
  std::shared_ptr<NSRecoverFileFAT16> FAT16;
  std::shared_ptr<NSRecoverFileFAT32> FAT32;
  std::shared_ptr<NSRecoverFileExFAT> ExFAT;
  std::shared_ptr<NSRecoverFileNTFS> NTFS;
};
DeletedFileRecoverers AllRecoverers();

// Copies a found file through the family's recoverer; the completion gets
// the missing-recoverer text of the family's row, or "[恢复失败] 找不到恢复相关
// 信息" for a volume without a recoverer.
void RecoverDeletedFile(const DeletedFileRecoverers& recoverers, VolumeFamily family,
                        const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
                        const std::string& rootDir, uint64_t scanMode, const std::string& savePath,
                        const ProgressBlock& progress, const CompletionBlock& handler);

// The first min(size, limit) bytes of a found file (all when limit is 0);
// nullopt for a volume without a recoverer or when the read fails.
std::optional<std::vector<uint8_t>> ReadDeletedFile(VolumeFamily family,
                                                    const std::shared_ptr<NSDeletedFileModel>& record,
                                                    const std::string& bsdName, const std::string& rootDir,
                                                    uint64_t scanMode, uint64_t limit);

}  // namespace zk::recovery
