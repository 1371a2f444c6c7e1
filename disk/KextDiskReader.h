// The raw reader's way through the kernel extension, for devices that the
// operating system will not open for raw reading. The kernel-extension client
// installs itself here when it starts; until then (and in tests that install
// nothing) no device is readable this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class KextDiskReader {
 public:
  static constexpr uint64_t kBlockSize = 4096;

  virtual ~KextDiskReader() = default;
  // The extension is loaded and its user client open.
  virtual bool IsKextLoaded() = 0;
  // Opens the device by BSD name; its size in bytes, 0 on failure.
  virtual int64_t OpenKextDisk(const std::string& bsdName) = 0;
  // Reads whole 4096-byte blocks at a byte offset: size ÷ 4096 blocks when
  // size is above 4096 (the rest is dropped), one block otherwise; the buffer
  // must hold that many blocks. true when every block was read.
  virtual bool ReadKextDisk(uint64_t offset, uint64_t size, uint8_t* buffer) = 0;
};

// The process-wide reader (may be null). Safe to call from any thread.
void SetKextDiskReader(std::shared_ptr<KextDiskReader> reader);
std::shared_ptr<KextDiskReader> CurrentKextDiskReader();
