/*
 * Answers structure calls for the raw-disk service. Selector 0 opens a device by name into this
 * client's descriptor and reports its size. Selector 1 reads one block at a given offset from that
 * descriptor. Each client closes its descriptor when destroyed, and every read offset is appended
 * to a shared log that tests read back or clear.
 */
#include "platform/iokit/RawDiskUserClient.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/diskarbitration/RawDevice.h"

namespace zk {
namespace {

std::mutex g_logLock;
std::vector<uint64_t>& Log() {
  static std::vector<uint64_t> log;
  return log;
}

// Registers the service class during static initialisation. The check in RegisterRawDiskService
// makes any later call do nothing.
const bool g_registered = [] {
  RegisterRawDiskService();
  return true;
}();

}  // namespace

RawDiskUserClient::~RawDiskUserClient() {
  if (fd_ >= 0) RawDevice::Close(fd_);
}

IOReturn RawDiskUserClient::ExternalMethod(uint32_t selector, const void* input, size_t inputSize, void* output,
                                           size_t* outputSize) {
  if (!input || !output || !outputSize) return kIOReturnBadArgument;
  if (selector == 0) {
    if (inputSize != 24 || *outputSize < 8) return kIOReturnBadArgument;
    const char* in = static_cast<const char*>(input);
    const size_t len = strnlen(in, 24);
    // The 24-byte name must be non-empty and NUL-terminated within the buffer; a length of 24
    // means there is no terminator.
    if (len == 0 || len == 24) return kIOReturnBadArgument;
    const int fd = RawDevice::OpenBelowRefusal(std::string(in, len));
    if (fd < 0) return kIOReturnNoDevice;
    // The old descriptor is closed only after the new open succeeded, so a failed open keeps the
    // previous device.
    if (fd_ >= 0) RawDevice::Close(fd_);
    fd_ = fd;
    const uint64_t size = uint64_t(RawDevice::Size(fd));
    std::memcpy(output, &size, 8);
    *outputSize = 8;
    return kIOReturnSuccess;
  }
  if (selector == 1) {
    if (inputSize != 16 || *outputSize < kRawDiskBlockSize) return kIOReturnBadArgument;
    if (fd_ < 0) return kIOReturnNotOpen;
    uint64_t words[2];
    std::memcpy(words, input, 16);
    {
      std::lock_guard<std::mutex> g(g_logLock);
      Log().push_back(words[1]);
    }
    // Zeroed first, so a short read leaves zeros in the rest of the block. Zero bytes read or an
    // error gives kIOReturnIOError.
    std::memset(output, 0, kRawDiskBlockSize);
    const ssize_t n = RawDevice::Pread(fd_, output, kRawDiskBlockSize, words[1]);
    if (n <= 0) return kIOReturnIOError;
    *outputSize = kRawDiskBlockSize;
    return kIOReturnSuccess;
  }
  return kIOReturnUnsupported;
}

void RegisterRawDiskService() {
  if (IOServiceClassRegistered(kRawDiskServiceClass)) return;
  IORegisterServiceClass(kRawDiskServiceClass, [] { return std::make_unique<RawDiskUserClient>(); });
}

std::vector<uint64_t> RawDiskServiceReadLog() {
  std::lock_guard<std::mutex> g(g_logLock);
  return Log();
}

void RawDiskServiceClearReadLog() {
  std::lock_guard<std::mutex> g(g_logLock);
  Log().clear();
}

}  // namespace zk
