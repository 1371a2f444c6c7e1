// The user client of the disk-reading kernel extension, answered in process
// through RawDevice (it reaches devices the system refuses to open raw):
//   selector 0: input 24 bytes, a BSD name ending in a zero byte; output 8
//               bytes, the device's size in bytes (native byte order)
//   selector 1: input 16 bytes, 0 then the byte offset (two 64-bit words);
//               output 4096 bytes, the device's bytes there (zeros past its end)
// The class is registered under kRawDiskServiceClass when the process starts.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/iokit/IOKit.h"

namespace zk {

inline constexpr const char* kRawDiskServiceClass = "com_zemvok_Service";
inline constexpr size_t kRawDiskBlockSize = 4096;

class RawDiskUserClient : public IOUserClient {
 public:
  ~RawDiskUserClient() override;
  IOReturn ExternalMethod(uint32_t selector, const void* input, size_t inputSize, void* output,
                          size_t* outputSize) override;

 private:
  int fd_ = -1;
};

// Registers the class (idempotent; done at start-up as well).
void RegisterRawDiskService();
// Test hook: the offsets of every selector-1 call in the order they came.
std::vector<uint64_t> RawDiskServiceReadLog();
void RawDiskServiceClearReadLog();

}  // namespace zk
