// Reads disks that the system will not open raw, through the disk-reading
// kernel extension that ships with the application: copies the bundle into
// a hidden folder of the console user's home, loads it, opens its user
// client and reads 4096-byte blocks with two structure calls.
//
// The shared instance is the raw reader's way through the extension
// (KextDiskReader); start-up installs it with SetKextDiskReader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "disk/KextDiskReader.h"

class NSKextManager : public KextDiskReader {
 public:
  static std::shared_ptr<NSKextManager> shareInstance();
  // Tests only: the next shareInstance() makes a new instance.
  static void resetSharedInstance();

  NSKextManager();
  ~NSKextManager() override;

  bool isKextScan() const { return isKextScan_; }
  void setIsKextScan(bool v);
  bool isReading() const { return isReading_.load(); }
  bool isAuthorizationKext() const { return isAuthorizationKext_; }
  uint32_t Kext_Iter() const { return Kext_Iter_; }
  uint32_t IO_Service() const { return IO_Service_; }
  uint32_t IO_Connect() const { return IO_Connect_; }
  int64_t EKextLoadState() const { return EKextLoadState_.load(); }
  std::optional<std::string> MediaBSD() const;
  uint64_t lMediaSize() const;
  int64_t ReadNum() const { return ReadNum_.load(); }

  bool LoadKext();
  bool isLoadKext() const { return EKextLoadState_ == 1; }
  void UnLoadKext();
  bool OpenKextService();
  std::optional<std::string> KextCopyPath();
  static std::string HomePath();

  uint64_t OpenDisk(const std::string& bsdName);
  // Reads `size` bytes at the byte offset into the buffer, in whole 4096-byte
  // blocks (the last one cut to fit); true when every block was read.
  bool ReadDisk_ReadSize_ReadData(uint64_t offset, uint64_t size, uint8_t* buffer);
  bool ReadDiskBlock_InSize_OutData_OutSize(const void* input, size_t inputSize, void* output, size_t outputSize);

  // The raw reader's interface.
  bool IsKextLoaded() override { return isLoadKext(); }
  int64_t OpenKextDisk(const std::string& bsdName) override { return int64_t(OpenDisk(bsdName)); }
  bool ReadKextDisk(uint64_t offset, uint64_t size, uint8_t* buffer) override {
    return ReadDisk_ReadSize_ReadData(offset, size, buffer);
  }

  static constexpr const char* kServiceClass = "com_zemvok_Service";
  static constexpr const char* kBundleIdentifier = "com.zemvok.data.recovery.kext";

 private:
  // Waits until no read holds the flag, then takes it (one atomic step).
  void AcquireReading();
  void ReleaseReading();
  void WaitWhileReading();

  bool isKextScan_ = true;
  std::atomic<bool> isReading_{false};
  bool isAuthorizationKext_ = false;
  uint32_t Kext_Iter_ = 0;
  uint32_t IO_Service_ = 0;
  std::atomic<uint32_t> IO_Connect_{0};
  std::atomic<int64_t> EKextLoadState_{0};
  mutable std::mutex mediaLock_;
  std::optional<std::string> MediaBSD_;
  uint64_t lMediaSize_ = 0;
  std::atomic<int64_t> ReadNum_{0};
  std::mutex readingLock_;
  std::condition_variable readingDone_;
};

// The free functions of the raw reader, forwarding to the shared instance.
int64_t OpenKextDisk(const char* bsdName);
bool ReadKextDisk(uint64_t offset, uint64_t size, uint8_t* buffer);
bool IsKextLoaded();
