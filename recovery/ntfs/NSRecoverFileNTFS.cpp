#include "recovery/ntfs/NSRecoverFileNTFS.h"

#include <algorithm>

#include "filesystems/TextConversion.h"
#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"

namespace {

enum class DataResult { kAttr, kNoData, kFailed, kEncrypted };

// A record a formatted scan found at a byte position of the device.
bool LoadFound(CNTFSVolume& volume, CMftRecord& record, uint64_t position, uint64_t fileRef) {
  const uint32_t size = volume.GetFileRecordSize();
  if (size == 0 || !volume.IsOpen()) return false;
  std::vector<uint8_t> raw(size);
  if (alignedPread(volume.GetFd(), raw.data(), size, volume.GetBytesPerSector(), position) != int64_t(size))
    return false;
  return record.LoadFoundRecord(raw.data(), fileRef);
}

// Loads the record of the found file (at the position a formatted scan
// found it, else by number: through the MFT's runs, else at its raw place
// after the MFT's start) and finds its unnamed $DATA.
DataResult LoadData(const NSRecoverFileNTFS& self, CNTFSVolume& volume, CMftRecord& record,
                    const NSDeletedFileModel& found, CNtfsAttr** data) {
  *data = nullptr;
  const uint64_t fileRef = found.FileRecord();
  if (found.StartCluster() != 0) {
    if (!LoadFound(volume, record, found.StartCluster(), fileRef)) return DataResult::kFailed;
  } else if (!record.ReadRecord(fileRef)) {
    // A reformatted volume's new MFT no longer reaches the old records: look
    // at the place the record had. The record must carry its own number.
    uint8_t* raw = self.ReadFileRecordNTFS_FileRef(&volume, fileRef);
    const bool loaded = record.LoadFromBuffer(fileRef, raw);
    delete[] raw;
    if (!loaded) return DataResult::kFailed;
  }
  record.SetAttrMask(CMftRecord::kMaskData);
  if (!record.ParseAttrs()) return DataResult::kFailed;
  if (record.IsEncrypted()) return DataResult::kEncrypted;
  *data = record.FindData(nullptr);
  if (!*data) {
    // With an attribute list the data may live in an extension record that
    // could not be had: that is a failed read, not an empty file.
    return record.HasAttrList() ? DataResult::kFailed : DataResult::kNoData;
  }
  return (*data)->QueryDataSize() == 0 ? DataResult::kNoData : DataResult::kAttr;
}

}  // namespace

uint8_t* NSRecoverFileNTFS::ReadFileRecordNTFS_FileRef(CNTFSVolume* volume, uint64_t fileRef) const {
  if (!volume) return nullptr;
  const uint32_t size = volume->GetFileRecordSize();
  uint64_t pos = 0;
  if (size == 0 || __builtin_mul_overflow(fileRef, uint64_t(size), &pos) ||
      __builtin_add_overflow(pos, volume->GetMftOffset(), &pos)) {
    return nullptr;
  }
  auto* buf = new uint8_t[size];
  uint32_t got = 0;
  if (!volume->ReadAt(pos, buf, size, &got) || got != size) {
    delete[] buf;
    return nullptr;
  }
  return buf;
}

void NSRecoverFileNTFS::RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
    uint64_t /*scanMode*/, const std::string& savePath, const ProgressBlock& progress,
    const CompletionBlock& handler) const {
  auto finish = [&](const std::optional<std::string>& text) {
    if (handler) handler(text);
  };
  if (!record || bsdName.empty() || rootDir.empty()) return finish(zk::recovery::kNoRecoveryInfo);

  zk::recovery::RecoveryTarget target(savePath);
  if (!target.IsOpen()) return finish(zk::recovery::kOpenFailed);

  const std::wstring root = nsStringToWString(rootDir);
  CNTFSVolume volume(bsdName.c_str(), root.c_str());
  CMftRecord mft(&volume);
  CNtfsAttr* data = nullptr;
  switch (LoadData(*this, volume, mft, *record, &data)) {
    case DataResult::kFailed:
      target.Close();
      return finish(zk::recovery::kReadFailed);
    case DataResult::kEncrypted:
      target.Close();
      return finish(kEncryptedText);
    case DataResult::kNoData:
      return finish(target.Finish() ? std::nullopt : std::optional<std::string>(zk::recovery::kReadFailed));
    case DataResult::kAttr:
      break;
  }

  const uint64_t total = data->QueryDataSize();
  uint64_t remaining = total;
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t offset = 0; offset < total; offset += kChunk) {
    uint32_t got = 0;
    if (!data->ReadDataAt(offset, chunk.data(), kChunk, &got) || (got != kChunk && got != remaining)) {
      target.Close();
      return finish(zk::recovery::kReadFailed);
    }
    if (!target.WriteAt(chunk.data(), got, total - remaining)) {
      target.Close();
      return finish(zk::recovery::kReadFailed);
    }
    remaining -= got;
    if (progress) progress(total, total - remaining);
  }
  // Written means on the medium: a failed flush or close is a failed copy.
  if (!target.Finish()) return finish(zk::recovery::kReadFailed);
  finish(std::nullopt);
}

std::optional<std::vector<uint8_t>> NSRecoverFileNTFS::GetData_BSDName_RootDir_FileSize(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
    uint64_t fileSize) const {
  if (!record || bsdName.empty() || rootDir.empty()) return std::nullopt;
  const std::wstring root = nsStringToWString(rootDir);
  CNTFSVolume volume(bsdName.c_str(), root.c_str());
  CMftRecord mft(&volume);
  CNtfsAttr* data = nullptr;
  if (LoadData(*this, volume, mft, *record, &data) != DataResult::kAttr) return std::nullopt;

  const uint64_t total = data->QueryDataSize();
  std::vector<uint8_t> out;
  if (fileSize > 0) {
    // One read of the first bytes; never more than the data holds.
    const uint32_t want = uint32_t(std::min<uint64_t>({fileSize, total, UINT32_MAX}));
    out.resize(want);
    uint32_t got = 0;
    // Data that cannot be read (a compressed unit that does not decode, a
    // cluster the device refuses) is an error, not an empty file.
    if (!data->ReadDataAt(0, out.data(), want, &got)) return std::nullopt;
    out.resize(got);
    return out;
  }
  out.reserve(total);
  std::vector<uint8_t> chunk(kChunk);
  uint64_t remaining = total;
  for (uint64_t offset = 0; offset < total; offset += kChunk) {
    uint32_t got = 0;
    if (!data->ReadDataAt(offset, chunk.data(), kChunk, &got) || (got != kChunk && got != remaining)) {
      return std::nullopt;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    remaining -= got;
  }
  return out;
}

std::optional<std::vector<uint8_t>> NSRecoverFileNTFS::GetDataRange_BSDName_RootDir(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
    uint64_t offset, uint32_t length, uint64_t maxSize, uint64_t* size) const {
  if (!record || bsdName.empty() || rootDir.empty()) return std::nullopt;
  const std::wstring root = nsStringToWString(rootDir);
  CNTFSVolume volume(bsdName.c_str(), root.c_str());
  CMftRecord mft(&volume);
  CNtfsAttr* data = nullptr;
  if (LoadData(*this, volume, mft, *record, &data) != DataResult::kAttr) return std::nullopt;
  const uint64_t total = data->QueryDataSize();
  if (size) *size = total;
  if (total > maxSize) return std::nullopt;
  std::vector<uint8_t> out;
  if (offset >= total) return out;
  const uint32_t want = uint32_t(std::min<uint64_t>(length, total - offset));
  out.resize(want);
  uint32_t got = 0;
  if (want > 0 && (!data->ReadDataAt(offset, out.data(), want, &got) || got != want)) return std::nullopt;
  return out;
}
