/*
 * Writes found files into scan-record property lists and reads them back as found files filed into
 * new type, path and time trees. Writing builds the disk's DiskInfo dictionary, appends each
 * file's entry to a ScanRecordWriter and commits only when no stop was asked; the cache variants
 * place that record in the application's cache folder under an encoded disk name. Reading loads
 * the whole list, checks the version, looks up the stored disk and its read state through the
 * services, then rebuilds each item, choosing block sizes by the record's format age. ResumptionOf
 * applies the mode, kind and name rule that decides what happens to a cached record.
 */
#include "scan/ScanRecordFile.h"

#include <algorithm>

#include "app/NSLanguage.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordWriter.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

using zk::PlistValue;

// The upper bound of OldestReadBlockSize, 8 MiB.
constexpr uint64_t kMaxOldestReadBlock = 8388608;
// File names hold 255 bytes; the atomic write adds a 7-byte suffix to the
// name of its temporary file.
constexpr std::size_t kMaxFileNameBytes = 240;

PlistValue Decimal(int64_t v) { return PlistValue::String(std::to_string(v)); }
PlistValue Decimal(uint64_t v) { return Decimal(static_cast<int64_t>(v)); }

// A missing key, or a value that is not text, reads as empty text; Integer and Boolean likewise
// read a missing key as 0 and false, so an incomplete item still yields a file with default
// fields.
std::string Text(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = dict.get(key);
  return v ? v->stringValue().value_or("") : "";
}

int64_t Integer(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = dict.get(key);
  return v ? v->integerValue() : 0;
}

bool Boolean(const PlistValue& dict, std::string_view key) {
  const PlistValue* v = dict.get(key);
  return v && v->boolValue();
}

// Read selects the builder by the "Type" member and reads the other members back under the same
// names.
PlistValue DeepItem(const NSFileData& file, const NSDeepScanFileModel& deep) {
  PlistValue item = PlistValue::Dictionary();
  item.set("Type", PlistValue::String("DeepScanFile"));
  item.set("FileName", PlistValue::String(file.FileName()));
  item.set("ScanBlock", Decimal(static_cast<int64_t>(deep.ScanBlockSize())));
  item.set("Base", Decimal(deep.Base()));
  item.set("Offset", Decimal(deep.Offset()));
  item.set("FileSize", Decimal(deep.FileSize()));
  item.set("ReadBlockSize", Decimal(deep.ReadBlockSize()));
  item.set("Extname", PlistValue::String(deep.Extname()));
  return item;
}

PlistValue DeletedItem(const NSDeletedFileModel& record) {
  PlistValue item = PlistValue::Dictionary();
  item.set("Type", PlistValue::String("DeletedFile"));
  item.set("FileName", PlistValue::String(record.FileName()));
  item.set("Path", PlistValue::String(record.Path()));
  item.set("WriteTime", PlistValue::String(record.WriteTime()));
  item.set("FileSize", Decimal(record.FileSize().value_or(0)));
  item.set("StartCluster", Decimal(record.StartCluster()));
  item.set("PerRecoverSuccess", Decimal(record.PerRecoverSuccess()));
  item.set("FileRecord", Decimal(record.FileRecord()));
  item.set("DeleteMark", PlistValue::String(record.DeleteMark() ? "1" : "0"));
  return item;
}

// The block sizes of an imported deep-scan item, by the age of the file.
void BlockSizes(const PlistValue& root, const PlistValue& diskInfo, const PlistValue& item,
                const ScanRecordDisk& disk, NSDeepScanFileModel& deep) {
  const PlistValue* version = root.get("Version");
  const PlistValue* diskVersion = diskInfo.get("Version");
  bool stored = false;
  // Format ages: a root Version of at least kVersion, or a DiskInfo Version of exactly "2.0",
  // means each item stores both sizes; any other DiskInfo Version gets zero sizes; with no version
  // at all the sizes are derived below.
  if (version && version->integerValue() >= ScanRecordFile::kVersion) {
    stored = true;
  } else if (diskVersion) {
    if (diskVersion->stringValue().value_or("") != "2.0") {
      deep.setScanBlockSize(0);
      deep.setReadBlockSize(0);
      return;
    }
    stored = true;
  }
  if (stored) {
    deep.setScanBlockSize(static_cast<int32_t>(zk::IntValue(Text(item, "ScanBlock"))));
    deep.setReadBlockSize(static_cast<uint64_t>(Integer(item, "ReadBlockSize")));
    return;
  }
  // The oldest files carry no block sizes at all.
  deep.setScanBlockSize(Boolean(item, "isAPFS") ? 4096 : 512);
  deep.setReadBlockSize(ScanRecordFile::OldestReadBlockSize(deep.FileSize(), disk.DAMediaBlockSize()));
}

// Deep-scan hits are filed under a folder chosen by the language setting, then by extension, e.g.
// "/All Files/jpg" when International() is non-zero.
std::string DeepFolder(const std::string& extname) {
  const bool international = NSLanguage::shareInstance()->International() != 0;
  return "/" + std::string(international ? "All Files" : "所有路径") + "/" + extname;
}

// Records of large scans run to hundreds of megabytes, past what the
// general property-list reader accepts.
constexpr std::size_t kMaxRecordBytes = std::size_t(4) << 30;

// A file that cannot be read, exceeds the limit, fails to parse or has a root that is not a
// dictionary yields nullopt, which every caller treats as no record.
std::optional<PlistValue> LoadRecord(const std::string& path) {
  const auto bytes = zk::ReadWholeFile(path, kMaxRecordBytes);
  if (!bytes) return std::nullopt;
  auto root = zk::ParsePlist(*bytes);
  if (!root || root->type() != PlistValue::Type::Dictionary) return std::nullopt;
  return root;
}

// Percent form with two uppercase hex digits, e.g. '/' (0x2F) becomes "%2F".
std::string EncodeNameByte(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{'%', kHex[c >> 4], kHex[c & 15]};
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

// Any mode other than the deleted and deep scans is written as the formatted scan, and
// ModeOfRecoveryType maps unknown text back to it, so the two agree on all three modes.
std::string ScanRecordFile::RecoveryType(zk::scan::ScanMode mode) {
  if (mode == zk::scan::kDeletedScan) return "E_Scan_File";
  if (mode == zk::scan::kDeepScan) return "E_Scan_Depth";
  return "E_Scan_Form";
}

zk::scan::ScanMode ScanRecordFile::ModeOfRecoveryType(const std::string& text) {
  if (text == "E_Scan_Depth") return zk::scan::kDeepScan;
  if (text == "E_Scan_File") return zk::scan::kDeletedScan;
  return zk::scan::kFormattedScan;
}

uint64_t ScanRecordFile::OldestReadBlockSize(uint64_t fileSize, uint64_t mediaBlockSize) {
  // With block 512: a size of 300 gives 512, 1000 gives (1000+511)/512*512 = 1024, anything over
  // 8388608 gives 8388608; the min caps a round-up past the limit.
  const uint64_t block = mediaBlockSize ? mediaBlockSize : 512;
  if (fileSize <= block) return block;
  if (fileSize > kMaxOldestReadBlock) return kMaxOldestReadBlock;
  const uint64_t rounded = (fileSize + block - 1) / block * block;
  return std::min(rounded, kMaxOldestReadBlock);
}

zk::PlistValue ScanRecordFile::DiskInfo(const ScanRecordDisk& disk, const Parameters& parameters) {
  PlistValue diskInfo = PlistValue::Dictionary();
  // Left out for a whole disk, so ResumptionOf later reads it as nullopt and matches a nullopt
  // kind.
  if (auto kind = disk.DAVolumeKind()) diskInfo.set("VolumeKind", PlistValue::String(*kind));
  diskInfo.set("MediaName", PlistValue::String(disk.Name()));
  const auto mediaSize = disk.DAMediaSize();
  // The media size in bytes as decimal text, or empty text when the disk has none; Read passes it
  // back to the disk search.
  diskInfo.set("getGBSizeFormatString", mediaSize ? Decimal(*mediaSize) : PlistValue::String(""));
  diskInfo.set("RecoveryType", PlistValue::String(RecoveryType(parameters.mode)));
  PlistValue categories = PlistValue::Array();
  for (const auto& c : parameters.categories) categories.array().push_back(PlistValue::String(c));
  diskInfo.set("ScanFileType", std::move(categories));
  SetOffsets(diskInfo, parameters.current, parameters.start, parameters.end);
  return diskInfo;
}

void ScanRecordFile::SetOffsets(zk::PlistValue& diskInfo, int64_t current, int64_t start, int64_t end) {
  diskInfo.set("ScanCurrentPost", Decimal(current));
  diskInfo.set("StartScanPoint", Decimal(start));
  diskInfo.set("EndScanPoint", Decimal(end));
}

std::optional<zk::PlistValue> ScanRecordFile::Item(const NSFileData& file) {
  // A file with a deep-scan model is written as a deep item even when it also has a file-system
  // record.
  if (auto deep = file.DeepScanFile()) return DeepItem(file, *deep);
  if (auto deleted = file.DeletedFile()) return DeletedItem(*deleted);
  return std::nullopt;
}

ScanRecordFile::WriteResult ScanRecordFile::Write(const std::string& path, const FileList& files,
                                                  const ScanRecordDisk& disk, const Parameters& parameters,
                                                  const StopCheck& stop, const Progress& progress) {
  const size_t slash = path.rfind('/');
  // Only the part up to the last slash is checked; a bare file name skips the check.
  if (slash != std::string::npos && !zk::DirectoryExists(path.substr(0, slash + 1))) return WriteResult::Failed;
  ScanRecordWriter record;
  if (!record.Open(path, DiskInfo(disk, parameters), false)) return WriteResult::Failed;
  int64_t done = 0;
  for (const auto& file : files) {
    // Returning before record.Write() commits nothing, so the previous file at the path stays.
    if (stop && stop()) return WriteResult::Stopped;
    if (file) record.AppendXml(ScanRecordWriter::EntryXml(*file));
    // Null entries are skipped but still counted, so the final progress value equals files.size().
    if (progress) progress(++done);
  }
  return record.Write() ? WriteResult::Written : WriteResult::Failed;
}

std::string ScanRecordFile::CacheFileName(const std::string& diskName) {
  std::string name;
  for (char c : diskName) {
    // '%' is encoded too, so an encoded name such as "a%2Fb" cannot collide with a disk literally
    // named that way, and the "%" of an empty name cannot be any other disk's name.
    if (c == '/' || c == '%' || c == '\0') name += EncodeNameByte(static_cast<unsigned char>(c));
    else name += c;
  }
  if (name.empty()) return "%";
  // These would name the folder itself or its parent; "." becomes "%2E" and ".." becomes "%2E%2E".
  if (name == "." || name == "..") {
    std::string dots;
    for (std::size_t i = 0; i < name.size(); ++i) dots += EncodeNameByte('.');
    return dots;
  }
  if (name.size() > kMaxFileNameBytes) {
    // Too long for one file name: a readable head and a digest of the whole.
    name = CutUtf8(name, kMaxFileNameBytes - 33) + "%" + NSString_MyExtensions::md5(diskName);
  }
  return name;
}

std::string ScanRecordFile::CachePath(const std::string& diskName) {
  return zk::paths::AppCacheFolder() + "/" + CacheFileName(diskName);
}

ScanRecordFile::WriteResult ScanRecordFile::WriteCache(const FileList& files, const ScanRecordDisk& disk,
                                                       const Parameters& parameters, const StopCheck& stop,
                                                       const Progress& progress) {
  // Made first because Write fails when the path's folder is missing.
  if (!zk::CreateDirectory(zk::paths::AppCacheFolder(), true)) return WriteResult::Failed;
  return Write(CachePath(disk.Name()), files, disk, parameters, stop, progress);
}

bool ScanRecordFile::RecordMatches(const std::string& path, zk::scan::ScanMode mode,
                                   const std::optional<std::string>& volumeKind, const std::string& mediaName) {
  const Resumption r = ResumptionOf(path, mode, volumeKind, mediaName);
  // Foreign and None are no match; a finished deep scan still counts as this disk's record.
  return r == Resumption::Offer || r == Resumption::Finished;
}

ScanRecordFile::Resumption ScanRecordFile::ResumptionOf(const std::string& path, zk::scan::ScanMode mode,
                                                        const std::optional<std::string>& volumeKind,
                                                        const std::string& mediaName) {
  const auto root = LoadRecord(path);
  // An unreadable file or one that is not a record gives None, so it is kept rather than treated
  // as foreign.
  return root ? ResumptionOf(*root, mode, volumeKind, mediaName) : Resumption::None;
}

ScanRecordFile::Resumption ScanRecordFile::ResumptionOf(const zk::PlistValue& root, zk::scan::ScanMode mode,
                                                        const std::optional<std::string>& volumeKind,
                                                        const std::string& mediaName) {
  const PlistValue* info = root.get("DiskInfo");
  if (!info || info->type() != PlistValue::Type::Dictionary) return Resumption::None;
  // Missing members and members that are not text read as nullopt, which compares equal only to a
  // nullopt kind.
  auto text = [info](std::string_view key) -> std::optional<std::string> {
    const PlistValue* v = info->get(key);
    return v ? v->stringValue() : std::nullopt;
  };
  // A record of another mode belongs to that mode's offer.
  if (text("RecoveryType") != RecoveryType(mode)) return Resumption::None;
  // Two volumes may share a name; the record is only this one's when the
  // kind agrees too (a whole disk has none, and neither has its record).
  if (text("VolumeKind") != volumeKind || text("MediaName") != mediaName) return Resumption::Foreign;
  // A deep scan that reached its end offset is finished: there is nothing
  // to continue, and it is not offered as if there were.
  if (mode == zk::scan::kDeepScan) {
    const int64_t end = Integer(*info, "EndScanPoint");
    // end > 0 keeps a record without a stored range from counting as finished; e.g. end 1000 with
    // current 1000 is Finished, with current 600 an Offer.
    if (end > 0 && Integer(*info, "ScanCurrentPost") >= end) return Resumption::Finished;
  }
  return Resumption::Offer;
}

ScanRecordFile::ReadOutcome ScanRecordFile::Read(const std::string& path, ScanRecordDiskServices& services,
                                                 Imported* out, const StopCheck& stop, const Progress& count,
                                                 const Progress& progress) {
  const auto root = LoadRecord(path);
  if (root) {
    const PlistValue* version = root->get("Version");
    // Checked only when the file parsed; a file that did not parse falls through to MissingDisk
    // below.
    if (version && version->integerValue() > kVersion) return ReadOutcome::Refused;
  }
  const PlistValue* diskInfo = root ? root->get("DiskInfo") : nullptr;
  if (!diskInfo || diskInfo->type() != PlistValue::Type::Dictionary) return ReadOutcome::MissingDisk;

  // The disk is found by the stored name, kind and media size; an empty stored kind is not
  // compared.
  auto disk = services.SearchDisk_VolumeKind_DAMediaSize(
      Text(*diskInfo, "MediaName"), Text(*diskInfo, "VolumeKind"),
      static_cast<uint64_t>(zk::LongLongValue(Text(*diskInfo, "getGBSizeFormatString"))));
  if (!disk) return ReadOutcome::MissingDisk;
  switch (disk->ReadState()) {
    case 1: break;
    case 2: return ReadOutcome::ReadError;
    case 3:
      // State 3 continues only when the kernel-extension setting is on and the extension loads;
      // with the setting off LoadKext is never called.
      if (!services.isKextScan() || !services.LoadKext()) return ReadOutcome::SipBlocked;
      break;
    default: return ReadOutcome::Unreadable;
  }

  // Built locally and moved into *out only at the end, so a stopped or failed read leaves *out
  // untouched.
  Imported result;
  result.disk = disk;
  result.trees = std::make_shared<FoundFileTrees>();
  result.current = Integer(*diskInfo, "ScanCurrentPost");
  result.start = Integer(*diskInfo, "StartScanPoint");
  result.end = Integer(*diskInfo, "EndScanPoint");
  if (const PlistValue* types = diskInfo->get("ScanFileType"); types && types->type() == PlistValue::Type::Array) {
    for (const auto& t : types->array()) {
      if (auto text = t.stringValue()) result.categories.push_back(*text);
    }
  }
  result.mode = ModeOfRecoveryType(Text(*diskInfo, "RecoveryType"));

  // A missing or malformed ScanData reads as no items: count is told 0 and the import holds no
  // files.
  static const PlistValue kNoItems = PlistValue::Array();
  const PlistValue* scanData = root->get("ScanData");
  const auto& items = scanData && scanData->type() == PlistValue::Type::Array ? scanData->array() : kNoItems.array();
  if (count) count(static_cast<int64_t>(items.size()));
  const std::string rootDir = disk->GetRootDir();
  int64_t done = 0;
  for (const auto& item : items) {
    if (stop && stop()) return ReadOutcome::Stopped;
    std::shared_ptr<NSFileData> file;
    // Non-dictionary items and unknown types give no file and are skipped, but still counted in
    // progress.
    const std::string type = item.type() == PlistValue::Type::Dictionary ? Text(item, "Type") : "";
    if (type == "DeepScanFile") {
      auto deep = std::make_shared<NSDeepScanFileModel>();
      deep->setBase(static_cast<uint64_t>(Integer(item, "Base")));
      deep->setOffset(static_cast<uint64_t>(Integer(item, "Offset")));
      // FileSize must be set before BlockSizes, which derives the oldest format's read block from
      // it.
      deep->setFileSize(static_cast<uint64_t>(Integer(item, "FileSize")));
      deep->setExtname(Text(item, "Extname"));
      // The volume name comes from the disk found now, not from the item.
      deep->setVolumeName(disk->DAMediaBSDName());
      BlockSizes(*root, *diskInfo, item, *disk, *deep);
      file = NSFileData::CreateDeep(deep, DeepFolder(deep->Extname()));
      file->setFileName(Text(item, "FileName"));
    } else if (type == "DeletedFile") {
      auto record = std::make_shared<NSDeletedFileModel>();
      record->setFileName(Text(item, "FileName"));
      record->setPath(Text(item, "Path"));
      record->setWriteTime(Text(item, "WriteTime"));
      record->setFileSize(static_cast<uint64_t>(Integer(item, "FileSize")));
      record->setStartCluster(static_cast<uint64_t>(Integer(item, "StartCluster")));
      record->setPerRecoverSuccess(Integer(item, "PerRecoverSuccess"));
      record->setFileRecord(static_cast<uint64_t>(Integer(item, "FileRecord")));
      record->setDeleteMark(Boolean(item, "DeleteMark"));
      // Deleted-file items become formatted-scan hits when the record's mode says so; deep items
      // are built the same way in every mode.
      file = result.mode == zk::scan::kFormattedScan ? NSFileData::CreateForm(record)
                                                           : NSFileData::CreateDelete(record);
    }
    if (file) {
      result.files.push_back(file);
      result.trees->AddTypeList(file);
      result.trees->AddPathList(file, rootDir);
      result.trees->AddTimeList(file);
    }
    ++done;
    if (progress) progress(done);
  }
  if (out) *out = std::move(result);
  return ReadOutcome::Imported;
}
