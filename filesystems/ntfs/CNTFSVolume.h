// The raw reader of one NTFS volume: opens "/dev/r" + BSD name read-only,
// checks the boot sector, derives sector, cluster, record and index-block
// sizes and the MFT position, reads the NTFS version and keeps the MFT's own
// $DATA so that records are found through its runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CMftRecord;
class CNtfsAttr;

class CNTFSVolume {
 public:
  CNTFSVolume(const char* bsdName, const wchar_t* rootPath);
  CNTFSVolume(const CNTFSVolume&) = delete;
  CNTFSVolume& operator=(const CNTFSVolume&) = delete;
  virtual ~CNTFSVolume();

  bool Open(const char* bsdName);
  bool IsOpen() const { return m_Fd >= 0; }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got = nullptr);
  // Records of the MFT: its data size in records, but never more than its
  // runs map nor than the device holds.
  uint64_t GetRecordCount() const;
  // Bytes of the device (UINT64_MAX when it cannot tell).
  uint64_t GetDeviceSize() const { return m_DeviceSize; }
  // One file record's raw bytes (no fix-up) as a new[] buffer, or nullptr.
  uint8_t* ReadRecordRaw(uint64_t number);
  int64_t FindDirectory(const wchar_t* path);
  virtual uint64_t GetBaseOffset() const { return 0; }

  const std::string& GetDevicePath() const { return m_DevicePath; }
  const std::wstring& GetRootPath() const { return m_RootPath; }
  uint16_t GetBytesPerSector() const { return m_BytesPerSector; }
  uint32_t GetClusterSize() const { return m_ClusterSize; }
  uint32_t GetFileRecordSize() const { return m_FileRecordSize; }
  uint32_t GetIndexBlockSize() const { return m_IndexBlockSize; }
  uint64_t GetMftOffset() const { return m_MftOffset; }
  int GetFd() const { return m_Fd; }
  bool IsVersion3() const { return m_IsVersion3; }
  uint16_t GetVersion() const { return m_Version; }
  CNtfsAttr* GetMftData() const { return m_MftData; }

 private:
  void ReadVersionAndMft();

  std::string m_DevicePath;
  std::wstring m_RootPath;
  uint16_t m_BytesPerSector = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_FileRecordSize = 0;
  uint32_t m_IndexBlockSize = 0;
  uint64_t m_MftOffset = 0;
  uint64_t m_DeviceSize = UINT64_MAX;
  int m_Fd = -1;
  bool m_IsVersion3 = false;
  uint16_t m_Version = 0;
  std::unique_ptr<CMftRecord> m_MftRecord;
  CNtfsAttr* m_MftData = nullptr;  // lives inside m_MftRecord
};
