#include "filesystems/scanners/ScanNTFS.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "filesystems/TextConversion.h"
#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/scanners/FatScanner.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Text.h"

namespace {

// Records below this number are the volume's own system files and are never reported.
constexpr uint64_t kFirstUserRecord = 16;
// Records read with one read.
constexpr std::size_t kReadAheadBytes = 1024 * 1024;
// Folders remembered for parent walks before the memory is given back.
constexpr std::size_t kMaxRememberedFolders = 1u << 18;

// Returns an empty string when the record has no usable name; callers treat empty as "skip".
std::wstring NameOf(CMftRecord& record) {
  wchar_t buf[257] = {};
  const int32_t len = record.GetFileName(buf, 256);
  return len > 0 ? std::wstring(buf, std::size_t(len)) : std::wstring();
}

// The name as text: UTF-8, else with unconvertible characters replaced.
std::string DisplayName(const std::wstring& name) {
  // Falls back to the lossy conversion only when the strict one fails.
  auto t = zk::WideToUtf8Strict(name);
  return t ? *t : zk::WideToUtf8(name);
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// The recycle-bin parser is created once and reused; each scan clears it before use.
ScanNTFS::ScanNTFS() : m_RecycleParse(std::make_unique<RecycleParse>()) {}

// Looks a folder up in the cache, else reads and caches it; a folder that fails to load is still
// cached as not usable, so it is not read again. With raw set the record is read as bytes and must
// start with the record magic before it is parsed.
const ScanNTFS::Folder& ScanNTFS::FolderOf(CNTFSVolume& volume, uint64_t number, bool raw) {
  auto it = m_Folders.find(number);
  if (it != m_Folders.end()) return it->second;
  // The cache is emptied all at once when it reaches kMaxRemembeedFolders entries, so memory stays
  // bounded on huge volumes.
  if (m_Folders.size() >= kMaxRememberedFolders) m_Folders.clear();
  Folder f;
  CMftRecord record(&volume);
  record.SetAttrMask(CMftRecord::kMaskDataName);
  bool loaded = false;
  if (raw) {
    std::unique_ptr<uint8_t[]> bytes(volume.ReadRecordRaw(number));
    loaded = bytes && std::memcmp(bytes.get(), ntfs::kFileMagic, 4) == 0 &&
             record.LoadFromBuffer(number, bytes.get());
  } else {
    loaded = record.ReadRecord(number);
  }
  if (loaded && record.ParseAttrs()) {
    f.name = NameOf(record);
    // A folder is usable only when it has a name and is a directory; parent walks stop at any
    // folder that is not.
    f.usable = !f.name.empty() && record.IsDirectory();
    f.inUse = !record.IsDeleted();
    f.parent = record.GetParentRef();
  }
  return m_Folders.emplace(number, std::move(f)).first->second;
}

void ScanNTFS::scan_ScanPath_RootDir(const std::string& bsdName, const std::optional<std::string>& scanPath,
                                     const std::string& rootDir) {
  const std::wstring rootW = zk::Utf8ToWide(rootDir);
  CNTFSVolume volume(bsdName.c_str(), rootW.c_str());
  // Only NTFS version 3 volumes are scanned; others end the scan with a failure.
  if (!volume.IsVersion3()) {
    SendFailure();
    return;
  }
  // Held recycle-bin hits and learned names belong to one scan.
  m_RecycleParse->clear();
  m_Folders.clear();
  const uint64_t count = volume.GetRecordCount();
  setFileRecordCount(count);
  int64_t target = -1;
  std::error_code ec;
  // A folder filter applies only for an existing path other than the root; otherwise target stays
  // -1 and every record is reported.
  if (scanPath && !scanPath->empty() && *scanPath != rootDir && std::filesystem::exists(*scanPath, ec)) {
    target = volume.FindDirectory(zk::Utf8ToWide(*scanPath).c_str());
  }
  // Records are reused, so a file can have a lower number than its folder:
  // even a scan of one folder looks at every record.
  const std::wstring rootText = zk::scanners::FolderText(rootW);
  const uint32_t rs = volume.GetFileRecordSize();
  CNtfsAttr* mft = volume.GetMftData();
  // Records per read: with a 1024-byte record size this is 1048576 / 1024 = 1024 records, and
  // never less than one.
  const std::size_t perRead = std::max<std::size_t>(1, kReadAheadBytes / std::max<uint32_t>(rs, 1));
  std::vector<uint8_t> block(perRead * rs);
  uint64_t blockFirst = 0, blockCount = 0;
  CMftRecord record(&volume);

  for (uint64_t n = kFirstUserRecord; n < count; ++n) {
    Pause();
    if (isStop()) break;
    // Refills the block once n passes its end; blockCount is whole records actually read, so a
    // short read leaves the rest to single-record reads.
    if (n >= blockFirst + blockCount) {
      blockFirst = n;
      blockCount = 0;
      const uint64_t want = std::min<uint64_t>(perRead, count - n);
      uint32_t got = 0;
      if (mft && mft->ReadDataAt(n * rs, block.data(), uint32_t(want * rs), &got)) blockCount = got / rs;
    }
    record.SetAttrMask(CMftRecord::kMaskDataName);
    // Records inside the block are parsed from memory; any past a short read are read one at a
    // time.
    const bool loaded = n < blockFirst + blockCount
                            ? record.LoadFromBuffer(n, block.data() + (n - blockFirst) * rs)
                            : record.ReadRecord(n);
    if (!loaded || !record.ParseAttrs()) continue;
    const std::wstring nameW = NameOf(record);
    if (nameW.empty()) continue;
    const std::string name = DisplayName(nameW);
    // Numbering starts at 16, so progress runs from 1 up to count - 16.
    setProgress_Total_CurrentDir(n - 15, count - 16, nameW);
    if (!record.IsDeleted() || record.IsDirectory()) continue;
    // An extension record is part of its base record's file, not a file.
    if (record.GetBaseRecord() != 0) continue;
    // Encrypted data is of no use without its key, which is not on the volume.
    if (record.IsEncrypted()) continue;

    Pause();
    std::wstring path;
    bool inside = false;
    int64_t p = record.GetParentRef();
    std::unordered_set<int64_t> seen;
    // Builds the path by prepending folder names up the parent chain, stopping at the root, an
    // invalid reference, a folder already seen (a loop) or kMaxParentDepth steps.
    for (int depth = 0; !isStop() && depth < kMaxParentDepth; ++depth) {
      // Checked before the root test so that a target equal to the root record still marks files
      // as inside.
      if (p == target) inside = true;
      if (p == -1 || p == int64_t(ntfs::kRootRecord) || p < 0 || uint64_t(p) > count) break;
      if (!seen.insert(p).second) break;
      const Folder& parent = FolderOf(volume, uint64_t(p), false);
      if (!parent.usable) break;
      path = parent.name + L"/" + path;
      p = parent.parent;
    }
    if (target != -1 && !inside) continue;

    const std::wstring fullPath = rootText + path;
    CNtfsAttr* data = record.FindData(nullptr);
    if (!data) continue;
    bool held = false;
    if (StartsWith(nameW, L"$") && m_RecycleParse->IsRecycleFile(fullPath)) {
      if (StartsWith(nameW, L"$I")) {
        m_RecycleParse->setName_AttrNonResident(nameW, data);
        continue;
      }
      held = true;
    }
    const uint64_t size = data->QueryDataSize();
    // Files with no data are counted as ignored, not reported.
    if (size == 0) {
      AddIgnoreFile();
      continue;
    }
    if (!delegate()) continue;
    auto file = std::make_shared<NSDeletedFileModel>();
    file->setFileName(name);
    file->setPath(PathText(fullPath));
    file->setWriteTime(epochToDateString(record.GetModifiedTime()));
    file->setFileSize(size);
    file->setFileRecord(n);
    // Without an estimator the hit carries the not-estimated marker.
    file->setPerRecoverSuccess(m_Estimator ? int64_t(m_Estimator(&volume, data))
                                           : NSDeletedFileModel::kNoEstimate);
    if (held) {
      m_RecycleParse->addFile(file);
    } else {
      AddFindFile();
      SendHit(file);
    }
  }

  m_RecycleParse->updateName();
  if (delegate()) {
    for (int i = 0; i < m_RecycleParse->getCount(); ++i) {
      AddFindFile();
      SendHit(m_RecycleParse->getFile(i));
    }
  }
  m_Folders.clear();
  SendComplete();
}

namespace {

// The byte ranges of the device that hold the current MFT's records.
std::vector<std::pair<uint64_t, uint64_t>> CurrentMftRanges(CNTFSVolume& volume) {
  // Byte ranges [from, to) on the device; a run whose start is negative or whose offsets overflow
  // is left out.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  auto* mft = dynamic_cast<CNonResidentAttr*>(volume.GetMftData());
  const uint64_t cs = volume.GetClusterSize();
  // A resident or missing MFT data attribute gives only the first 16 records at the MFT offset as
  // the range.
  if (!mft) {
    ranges.emplace_back(volume.GetMftOffset(), volume.GetMftOffset() + 16ull * volume.GetFileRecordSize());
    return ranges;
  }
  mft->GetDataRuns().ForEach([&](DataRunEntry* run) {
    uint64_t from = 0, len = 0, to = 0;
    if (run->startLcn < 0 || __builtin_mul_overflow(uint64_t(run->startLcn), cs, &from) ||
        __builtin_mul_overflow(run->clusterCount, cs, &len) || __builtin_add_overflow(from, len, &to))
      return;
    ranges.emplace_back(from, to);
  });
  return ranges;
}

bool Inside(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t pos) {
  for (const auto& r : ranges)
    if (pos >= r.first && pos < r.second) return true;
  return false;
}

}  // namespace

void ScanNTFS::formattedScan(const std::string& bsdName, const std::string& rootDir) {
  // Every scan's files land under the root it was given, as the deleted-file
  // scan's do.
  m_FormattedRoot = zk::scanners::FolderText(zk::Utf8ToWide(rootDir));
  CNTFSVolume volume(bsdName.c_str(), L"/");
  if (!volume.IsVersion3()) {
    SendFailure();
    return;
  }
  m_Folders.clear();
  m_Found.clear();
  const uint32_t rs = volume.GetFileRecordSize();
  const uint64_t cs = volume.GetClusterSize();
  const uint64_t end = volume.GetDeviceSize();
  // An unknown device size cannot bound the sweep, so the scan fails.
  if (end == UINT64_MAX) {
    SendFailure();
    return;
  }
  // An earlier file system's MFT may have been anywhere and in pieces: every
  // cluster may start a record, and inside a run of records they follow one
  // another. The current MFT's own records are skipped.
  const uint64_t step = std::min<uint64_t>(rs, cs);
  const auto current = CurrentMftRanges(volume);
  // The block is a whole number of steps, and the buffer holds one extra record so a record
  // starting near the block's end is read in full.
  const std::size_t blockBytes = std::max<std::size_t>(kReadAheadBytes / step * step, step);
  std::vector<uint8_t> block(blockBytes + rs);
  std::vector<uint64_t> files;
  CMftRecord record(&volume);
  const int fd = volume.GetFd();
  for (uint64_t base = 0; base < end && !isStop(); base += blockBytes) {
    Pause();
    if (isStop()) break;
    const int64_t got = alignedPread(fd, block.data(), uint32_t(block.size()), volume.GetBytesPerSector(), base);
    if (got <= 0) continue;  // an unreadable stretch: go on past it
    setProgress_Total_CurrentDir(base / std::max<uint64_t>(end / 20000, 1), 20000, L"");
    // Only starts before blockBytes are tried; later ones belong to the next block, which begins
    // there.
    for (uint64_t at = 0; at < blockBytes && at + rs <= uint64_t(got);) {
      const uint64_t pos = base + at;
      const uint8_t* raw = block.data() + at;
      if (std::memcmp(raw, ntfs::kFileMagic, 4) != 0 || Inside(current, pos) ||
          !CMftRecord::CheckHeader(raw, rs)) {
        at += step;
        continue;
      }
      // After a valid record the next candidate is the byte just past it, since records in a run
      // follow one another.
      at += rs;
      record.SetAttrMask(CMftRecord::kMaskDataName);
      // The record's number is not known from its place here, so its own stored number is used;
      // system records and extension records are skipped.
      if (!record.LoadFoundRecord(raw, UINT64_MAX) || record.GetBaseRecord() != 0 ||
          record.GetRecordNumber() < kFirstUserRecord || !record.ParseAttrs())
        continue;
      if (record.IsDirectory()) {
        Folder f;
        f.name = NameOf(record);
        f.usable = !f.name.empty();
        f.inUse = !record.IsDeleted();
        f.parent = record.GetParentRef();
        f.sequence = record.GetSequence();
        f.parentSequence = record.GetParentSequence();
        // Only named in-use folders are kept, by their own record number, for the path walks in
        // ReportFound.
        if (f.usable && f.inUse) m_Found.emplace(record.GetRecordNumber(), std::move(f));
      } else if (!record.IsDeleted()) {
        // Files are only noted by position: their paths need every folder, so they are reported
        // after the whole sweep.
        files.push_back(pos);
      }
    }
  }
  std::vector<uint8_t> raw(rs);
  for (uint64_t pos : files) {
    Pause();
    if (isStop()) break;
    // The file record is read again from the device because the sweep's block has since been
    // overwritten.
    if (alignedPread(fd, raw.data(), rs, volume.GetBytesPerSector(), pos) != int64_t(rs)) continue;
    ReportFound(volume, pos, raw.data());
  }
  m_Found.clear();
  m_Folders.clear();
  SendComplete();
}

// The position is number x record size + MFT offset; e.g. number 5 with 1024-byte records at MFT
// offset 4096 gives 9216. Overflow of either step returns false.
bool ScanNTFS::parseFileRecord_FileRecord_FileRecordHeader(CNTFSVolume& volume, uint64_t number,
                                                           const uint8_t* raw) {
  uint64_t pos = 0;
  if (__builtin_mul_overflow(number, uint64_t(volume.GetFileRecordSize()), &pos) ||
      __builtin_add_overflow(pos, volume.GetMftOffset(), &pos))
    return false;
  return ReportFound(volume, pos, raw);
}

bool ScanNTFS::ReportFound(CNTFSVolume& volume, uint64_t pos, const uint8_t* raw) {
  const uint32_t rs = volume.GetFileRecordSize();
  // The number a found record is known by: its place counted in records
  // from the current MFT's start where it lies on that grid, else its own.
  const uint64_t mft = volume.GetMftOffset();
  // Example: MFT at 4096, record size 1024, pos 9216 gives (9216 - 4096) / 1024 = 5; a pos not on
  // that grid uses the record's own number.
  const bool onGrid = pos >= mft && (pos - mft) % rs == 0;
  CMftRecord record(&volume);
  record.SetAttrMask(CMftRecord::kMaskDataName);
  if (!record.LoadFoundRecord(raw, onGrid ? (pos - mft) / rs : UINT64_MAX) || !record.ParseAttrs()) return false;
  const std::wstring nameW = NameOf(record);
  if (nameW.empty()) return false;
  // Every named record is counted, including those not reported below.
  AddFileRecord();
  if (record.IsDirectory() || record.IsDeleted() || record.IsEncrypted()) return false;

  Pause();
  std::wstring path;
  int64_t p = record.GetParentRef();
  // A zero sequence on either side skips the check, so the walk continues on unknown sequences.
  uint16_t wantSequence = uint16_t(record.GetParentSequence());
  std::unordered_set<int64_t> seen;
  for (int depth = 0; !isStop() && depth < kMaxParentDepth; ++depth) {
    if (p == int64_t(ntfs::kRootRecord) || p < 0) break;
    if (!seen.insert(p).second) break;
    auto it = m_Found.find(uint64_t(p));
    // A folder record reused since for another folder is not this parent.
    if (it == m_Found.end() || (wantSequence != 0 && it->second.sequence != 0 &&
                                it->second.sequence != wantSequence))
      break;
    path = it->second.name + L"/" + path;
    p = it->second.parent;
    wantSequence = it->second.parentSequence;
  }
  // Files whose parents are not found land directly under the formatted root.
  path = m_FormattedRoot + path;

  int64_t rawTime = 0;
  if (auto* info = dynamic_cast<CStdInfoAttr*>(record.GetAttrList(ntfs::attr::kStdInfo).GetHead()))
    rawTime = int64_t(info->GetValue().U64(ntfs::stdinfo::kModified));
  std::printf("【日志】NTFS 时间戳:%lld \n", static_cast<long long>(rawTime));
  const std::string writeTime = epochToDateString(record.GetModifiedTime());

  CNtfsAttr* data = record.FindData(nullptr);
  const uint64_t size = data ? data->QueryDataSize() : 0;
  // A record without data returns true, as it was parsed, but produces no hit.
  if (size == 0) return true;
  if (delegate()) {
    auto file = std::make_shared<NSDeletedFileModel>();
    file->setFileName(DisplayName(nameW));
    file->setPath(PathText(path));
    file->setWriteTime(writeTime);
    file->setFileSize(size);
    file->setFileRecord(onGrid ? (pos - mft) / rs : record.GetRecordNumber());
    // Where the record lies, so that the recoverer reads this record and no
    // other that now carries its number.
    file->setStartCluster(pos);
    file->setPerRecoverSuccess(NSDeletedFileModel::kNoEstimate);
    AddFindFile();
    SendHit(file);
  }
  return true;
}
