// Copies one file found on an NTFS volume by a deleted-file or formatted
// scan out of the raw device into a new file: the file's MFT record (from
// the found-file record's FileRecord, or for a record a formatted scan
// found outside the current MFT, from the byte position in its
// StartCluster) is read, and its unnamed $DATA is written in 64 KiB chunks:
// runs continued in extension records, sparse runs as zeros, compressed
// units decompressed. Encrypted files fail with their own text. Runs on the caller's thread; nothing is kept
// between calls, so the boot sector is read again for every file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/NSDeletedFileModel.h"

class CNTFSVolume;

class NSRecoverFileNTFS {
 public:
  using ProgressBlock = std::function<void(uint64_t total, uint64_t done)>;
  // nullopt: the file was written; otherwise a failure text.
  using CompletionBlock = std::function<void(const std::optional<std::string>& text)>;

  static constexpr uint32_t kChunk = 0x10000;
  // The failure text for an encrypted file: its key is not on the volume.
  static constexpr const char* kEncryptedText = "[恢复失败] 文件已加密，无法恢复";

  // One file record's raw bytes at MFT offset + number x record size (no
  // fix-up, no base offset) as a new[] buffer, or nullptr.
  uint8_t* ReadFileRecordNTFS_FileRef(CNTFSVolume* volume, uint64_t fileRef) const;

  // The completion block, when set, is called exactly once. scanMode is not
  // used by this recoverer.
  void RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
      uint64_t scanMode, const std::string& savePath, const ProgressBlock& progress,
      const CompletionBlock& handler) const;

  // The file's data in memory: its first fileSize bytes (all of it for 0).
  // nullopt when the record or the data cannot be had.
  std::optional<std::vector<uint8_t>> GetData_BSDName_RootDir_FileSize(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
      uint64_t fileSize) const;

  // Bytes [offset, offset + length) of the file's data, read where they lie
  // (nothing is built for the stretches before them), and in *size the
  // data's whole size. Nothing is read when that size passes maxSize.
  // nullopt when the record or the data cannot be had, or it is too large.
  std::optional<std::vector<uint8_t>> GetDataRange_BSDName_RootDir(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName, const std::string& rootDir,
      uint64_t offset, uint32_t length, uint64_t maxSize, uint64_t* size) const;
};
