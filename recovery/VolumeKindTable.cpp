/*
 * Maps a disk record's kind and type texts to a volume family through one ordered table, then
 * builds the scan, the recovery or the in-memory read for that family. VolumeFamilyOf walks the
 * rows in order. RowOf looks a family's row up again to get its missing-recoverer text.
 * MakeFileSystemScan wraps each scanner so that a thrown std::exception becomes a failure report
 * to the scanner's delegate. RecoverDeletedFile uses the recoverers the caller holds, while
 * ReadDeletedFile builds a new recoverer for each read.
 */
#include "recovery/VolumeKindTable.h"

#include <exception>

#include "filesystems/scanners/NSScanDelegate.h"
#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/ntfs/CBitmapDataManager.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"

namespace zk::recovery {

const std::vector<VolumeKindRow>& VolumeKinds() {
  // Row order matters: the "msdos" row that requires "MS-DOS (FAT32)" must come before the "msdos"
  // row with no type, or every msdos volume would be taken as FAT16.
  static const std::vector<VolumeKindRow> rows = {
      {"exfat", nullptr, VolumeFamily::ExFAT, "[恢复失败] ExFAT恢复API未找到"},
      {"msdos", "MS-DOS (FAT32)", VolumeFamily::FAT32, "[恢复失败] FAT32恢复API未找到"},
      {"msdos", nullptr, VolumeFamily::FAT16, "[恢复失败] FAT16恢复API未找到"},
      {"ntfs", nullptr, VolumeFamily::NTFS, "[恢复失败] NTFS恢复API未找到"},
  };
  return rows;
}

VolumeFamily VolumeFamilyOf(const std::string& kind, const std::string& volumeType) {
  // A null volumeType in a row matches any type. For example, kind "msdos" with type "MS-DOS
  // (FAT16)" fails row two on its type and matches row three, giving FAT16; an unknown kind gives
  // None.
  for (const auto& row : VolumeKinds())
    if (kind == row.kind && (!row.volumeType || volumeType == row.volumeType)) return row.family;
  return VolumeFamily::None;
}

namespace {

// Each family has one row, so the first match is its only match; None has no row and gets nullptr.
const VolumeKindRow* RowOf(VolumeFamily family) {
  for (const auto& row : VolumeKinds())
    if (row.family == family) return &row;
  return nullptr;
}

// Runs a scan so that nothing it throws (memory a damaged volume made it ask
// for, say) leaves the scanning thread: the scan ends with the failure text.
template <typename Scanner, typename Body>
FileSystemScan Guarded(std::shared_ptr<Scanner> s, Body body) {
  FileSystemScan scan;
  scan.scanner = s;
  // The lambda holds its own shared_ptr to the scanner, so the scanner outlives the run even if
  // the caller drops the scan's scanner member. A failure is reported only when a delegate is set.
  scan.run = [s, body] {
    try {
      body(*s);
    } catch (const std::exception&) {
      if (auto d = s->delegate()) d->ScanFailure(kScanFailureText);
    }
  };
  return scan;
}

template <typename Scanner>
FileSystemScan FatFamilyScan(const std::string& bsd, const std::string& root, bool formatted) {
  return Guarded(std::make_shared<Scanner>(), [bsd, root, formatted](Scanner& s) {
    // formatted chooses the scanner's formatted-volume entry point; that call's return value is
    // dropped.
    if (formatted)
      (void)s.formattedScan_ScanPath(bsd, root);
    else
      s.scan_ScanPath_RootDir(bsd, std::nullopt, root);
  });
}

}  // namespace

FileSystemScan MakeFileSystemScan(VolumeFamily family, const std::string& bsd, const std::string& root,
                                  bool formatted) {
  switch (family) {
    case VolumeFamily::FAT16: return FatFamilyScan<ScanFAT16>(bsd, root, formatted);
    case VolumeFamily::FAT32: return FatFamilyScan<ScanFAT32>(bsd, root, formatted);
    case VolumeFamily::ExFAT: return FatFamilyScan<ScanExFAT>(bsd, root, formatted);
    case VolumeFamily::NTFS: {
      auto s = std::make_shared<ScanNTFS>();
      // For each call, the estimator builds a fresh bitmap manager to rate how much of an
      // attribute's clusters are still free.
      s->setFreePercentEstimator(
          [](CNTFSVolume* v, CNtfsAttr* a) { return CBitmapDataManager().GetFreePercent(v, a); });
      return Guarded(s, [bsd, root, formatted](ScanNTFS& n) {
        if (formatted)
          n.formattedScan(bsd, root);
        else
          n.scan_ScanPath_RootDir(bsd, std::nullopt, root);
      });
    }
    case VolumeFamily::None: break;
  }
  // None yields an empty scan: the scanner is null and run is empty, so the caller must check run
  // before calling it.
  return {};
}

DeletedFileRecoverers AllRecoverers() {
  return {std::make_shared<NSRecoverFileFAT16>(), std::make_shared<NSRecoverFileFAT32>(),
          std::make_shared<NSRecoverFileExFAT>(), std::make_shared<NSRecoverFileNTFS>()};
}

void RecoverDeletedFile(const DeletedFileRecoverers& r, VolumeFamily family,
                        const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsd,
                        const std::string& root, uint64_t mode, const std::string& savePath,
                        const ProgressBlock& progress, const CompletionBlock& handler) {
  // Without a handler a failure is silent, since there is nothing to call.
  auto fail = [&](const char* text) {
    if (handler) handler(std::string(text));
  };
  const VolumeKindRow* row = RowOf(family);
  // No recoverer for this kind of volume: the caller must still learn that
  // the file was not written.
  if (!row) return fail(kNoRecoveryInfo);
  auto run = [&](const auto& recoverer) {
    // An unset recoverer gets its own row's text; for example, a null NTFS pointer reports the
    // NTFS row's missing-recoverer message.
    if (!recoverer) return fail(row->missingRecoverer);
    recoverer->RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
        record, bsd, root, mode, savePath, progress, handler);
  };
  switch (family) {
    case VolumeFamily::FAT16: return run(r.FAT16);
    case VolumeFamily::FAT32: return run(r.FAT32);
    case VolumeFamily::ExFAT: return run(r.ExFAT);
    case VolumeFamily::NTFS: return run(r.NTFS);
    case VolumeFamily::None: break;
  }
  fail(kNoRecoveryInfo);
}

std::optional<std::vector<uint8_t>> ReadDeletedFile(VolumeFamily family,
                                                    const std::shared_ptr<NSDeletedFileModel>& record,
                                                    const std::string& bsd, const std::string& root,
                                                    uint64_t mode, uint64_t limit) {
  // Each case builds a temporary recoverer for this one read. The ExFAT recoverer takes mode as
  // its type argument, and the NTFS recoverer takes no mode.
  switch (family) {
    case VolumeFamily::FAT16:
      return NSRecoverFileFAT16().GetData_BSDName_RootDir_ScanModel_FileSize(record, bsd, root, mode, limit);
    case VolumeFamily::FAT32:
      return NSRecoverFileFAT32().GetData_BSDName_RootDir_ScanModel_FileSize(record, bsd, root, mode, limit);
    case VolumeFamily::ExFAT:
      return NSRecoverFileExFAT().GetData_BSDName_RootDir_Type_FileSize(record, bsd, root, mode, limit);
    case VolumeFamily::NTFS:
      return NSRecoverFileNTFS().GetData_BSDName_RootDir_FileSize(record, bsd, root, limit);
    case VolumeFamily::None: break;
  }
  return std::nullopt;
}

}  // namespace zk::recovery
