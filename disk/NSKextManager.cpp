/*
 * Loads the application's disk-reading kernel extension and reads raw disks through its user
 * client, as one shared instance. LoadKext copies the bundle into the home folder, hands it to
 * root, loads it and opens the first matching service; EKextLoadState_ records the outcome: 1
 * loaded and open, 2 load error, 3 blocked by policy, 4 loaded but service not opened. OpenDisk
 * selects a device by BSD name with call 0 and caches its size, and reads then go block by block
 * through call 1. Opens and reads are serialized by the isReading_ flag, and the device cache is
 * guarded by mediaLock_.
 */
#include "disk/NSKextManager.h"

#include <chrono>
#include <cstring>
#include <filesystem>

#include "disk/DiskCommandRunner.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/iokit/IOKit.h"
#include "platform/iokit/KextManager.h"
#include "platform/iokit/RawDiskUserClient.h"

namespace {

std::mutex g_instanceLock;
// The pointer is only read or replaced while g_instanceLock is held, so creation and reset never
// race.
std::shared_ptr<NSKextManager>& Instance() {
  static std::shared_ptr<NSKextManager> instance;
  return instance;
}

constexpr uint64_t kBlock = 4096;

}  // namespace

std::shared_ptr<NSKextManager> NSKextManager::shareInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  // Made on first request; after resetSharedInstance the next call builds a fresh instance, which
  // registers the service again.
  if (!Instance()) Instance() = std::make_shared<NSKextManager>();
  return Instance();
}

void NSKextManager::resetSharedInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  Instance().reset();
}

NSKextManager::NSKextManager() {
  zk::RegisterRawDiskService();
  auto defaults = NSUserDefaults::standardUserDefaults();
  isAuthorizationKext_ = defaults->boolForKey("AuthorizationKext");
  // A stored KextScan value wins; when none is stored, the setter writes true, so the default is
  // saved on first run.
  if (defaults->objectForKey("KextScan")) isKextScan_ = defaults->boolForKey("KextScan");
  else setIsKextScan(true);
}

NSKextManager::~NSKextManager() { UnLoadKext(); }

void NSKextManager::setIsKextScan(bool v) {
  isKextScan_ = v;
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setBool_forKey(v, "KextScan");
  defaults->synchronize();
}

std::optional<std::string> NSKextManager::MediaBSD() const {
  std::lock_guard<std::mutex> g(mediaLock_);
  return MediaBSD_;
}

uint64_t NSKextManager::lMediaSize() const {
  std::lock_guard<std::mutex> g(mediaLock_);
  return lMediaSize_;
}

std::string NSKextManager::HomePath() { return zk::paths::HomePath(); }

// An existing copy in the hidden home folder is reused; only without one is the bundle resource
// copied, with links kept as links. Returns nullopt when the resource is missing or a directory or
// copy step fails.
std::optional<std::string> NSKextManager::KextCopyPath() {
  const std::string target = HomePath() + "/.zemvok/ZemvokKext.kext";
  if (zk::FileExists(target)) return target;
  auto source = NSBundle::mainBundle()->pathForResource_ofType("ZemvokKext", "kext");
  if (!source) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  if (ec) return std::nullopt;
  std::filesystem::copy(*source, target,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec) return std::nullopt;
  return target;
}

bool NSKextManager::LoadKext() {
  // With scanning off nothing is loaded; state 1 means already loaded and open, so nothing is
  // repeated.
  if (!isKextScan_) return false;
  if (EKextLoadState_ == 1) return true;
  // State 4 means the extension is in the kernel but its service did not open, so only the open is
  // retried.
  if (EKextLoadState_ == 4) {
    if (OpenKextService()) {
      EKextLoadState_ = 1;
      return true;
    }
    EKextLoadState_ = 4;
    return false;
  }
  // Even when the copy fails, the expected target path is still tried, so an earlier copy can
  // load.
  std::string path = KextCopyPath().value_or(HomePath() + "/.zemvok/ZemvokKext.kext");
  // The bundle must belong to root before the system loads it. The path is
  // handed over as one argument, never through a shell.
  auto runner = zk::CurrentDiskCommandRunner();
  runner->Run("/bin/chmod", {"-R", "700", path});
  runner->Run("/bin/chown", {"-R", "root:wheel", path});

  const std::string url = "file://" + path + "/";
  OSReturn r = KextManagerLoadKextWithURL(url, nullptr);
  // Policy refusal means the user has not yet allowed the extension; the log points to the
  // security settings, and state 3 keeps this apart from other load errors (state 2).
  if (r == kOSKextReturnSystemPolicy) {
    NSLog("【日志】【内核】【加载失败】请先前往[系统偏好设置->安全性与隐私->通用->（来自开发者“Korvelin”的系统软件已被阻止载入）允许]");
    EKextLoadState_ = 3;
    return false;
  }
  if (r != kOSReturnSuccess) {
    NSLog("【日志】【内核】【加载状态】[返回值:%d]", int32_t(r));
    EKextLoadState_ = 2;
    return false;
  }
  // After the first load it waits for the registry to go quiet, then asks again; a failure here
  // returns false and leaves the state as it was.
  IOKitWaitQuiet(kIOMasterPortDefault, nullptr);
  r = KextManagerLoadKextWithURL(url, nullptr);
  if (r != kOSReturnSuccess) {
    NSLog("【日志】【内核】【加载状态】[返回值:%d]", int32_t(r));
    return false;
  }
  NSLog("【日志】【内核】【加载状态】[成功]");
  // The authorization flag is saved only when the load is followed by an open service; a failed
  // open leaves state 4 for the retry path above.
  if (OpenKextService()) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setBool_forKey(true, "AuthorizationKext");
    defaults->synchronize();
    EKextLoadState_ = 1;
    return true;
  }
  EKextLoadState_ = 4;
  return false;
}

bool NSKextManager::OpenKextService() {
  io_iterator_t iter = 0;
  // Takes the first service of the extension's class. IO_Service_ and Kext_Iter_ keep their values
  // even when the open fails; IO_Connect_ is nonzero only after a successful open, and each disk
  // call checks it.
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kServiceClass), &iter) != KERN_SUCCESS)
    return false;
  Kext_Iter_ = iter;
  IO_Service_ = IOIteratorNext(iter);
  if (IO_Service_ == 0) return false;
  io_connect_t connect = 0;
  const kern_return_t r = IOServiceOpen(IO_Service_, mach_task_self(), 0, &connect);
  IO_Connect_ = r == KERN_SUCCESS ? connect : 0;
  return r == KERN_SUCCESS;
}

void NSKextManager::UnLoadKext() {
  {
    std::lock_guard<std::mutex> g(mediaLock_);
    // Clearing the cached device makes the next OpenDisk issue call 0 again instead of returning
    // the old size.
    MediaBSD_.reset();
    lMediaSize_ = 0;
  }
  Kext_Iter_ = 0;
  if (IO_Connect_ != 0) {
    IOServiceClose(IO_Connect_);
    IO_Service_ = 0;
    IO_Connect_ = 0;
  }
  const int64_t state = EKextLoadState_;
  // Only states 1 and 4 mean the extension is in the kernel, so only they unload it and reset the
  // state to 0; the destructor runs this too.
  if (state == 1 || state == 4) {
    KextManagerUnloadKextWithIdentifier(kBundleIdentifier);
    EKextLoadState_ = 0;
    NSLog("【日志】【内核】【卸载完成】");
  }
}

void NSKextManager::WaitWhileReading() {
  // The one-second timed wait rechecks the flag even if a notification was missed.
  std::unique_lock<std::mutex> g(readingLock_);
  while (isReading_) readingDone_.wait_for(g, std::chrono::seconds(1));
}

void NSKextManager::AcquireReading() {
  std::unique_lock<std::mutex> g(readingLock_);
  while (isReading_) readingDone_.wait_for(g, std::chrono::seconds(1));
  // The check and the set happen under one lock, so at most one open or read runs at a time and
  // ReadNum_ stays 0 or 1.
  isReading_ = true;
  ++ReadNum_;
}

void NSKextManager::ReleaseReading() {
  {
    std::lock_guard<std::mutex> g(readingLock_);
    isReading_ = false;
    --ReadNum_;
  }
  readingDone_.notify_all();
}

uint64_t NSKextManager::OpenDisk(const std::string& bsdName) {
  // 0 means not opened: no open service, no connection or an empty name.
  if (EKextLoadState_ != 1 || IO_Connect_ == 0 || bsdName.empty()) return 0;
  {
    std::lock_guard<std::mutex> g(mediaLock_);
    // The same device again returns the cached size without a kernel call.
    if (MediaBSD_ && *MediaBSD_ == bsdName) return lMediaSize_;
  }
  // A name that does not fit the call's 24 bytes with its end mark cannot be opened.
  if (bsdName.size() > 23) return 0;
  // The open replaces the device under a read in progress: wait for it, and
  // hold the flag so that no read starts on the old device meanwhile.
  AcquireReading();
  // Zeroed input keeps a zero end mark after any name of up to 23 bytes, e.g. "disk2s1" fills 7
  // bytes and the other 17 stay 0.
  uint8_t input[24] = {};
  std::memcpy(input, bsdName.data(), bsdName.size());
  uint64_t size = 0;
  size_t outSize = sizeof size;
  // Call 0 takes the 24-byte name and answers the device size as one 64-bit value.
  const kern_return_t r = IOConnectCallStructMethod(IO_Connect_, 0, input, sizeof input, &size, &outSize);
  uint64_t result = 0;
  // The cache changes only on success with exactly 8 bytes back; on failure 0 is returned and the
  // previous device stays selected.
  if (r == KERN_SUCCESS && outSize == sizeof size) {
    std::lock_guard<std::mutex> g(mediaLock_);
    MediaBSD_ = bsdName;
    lMediaSize_ = size;
    result = size;
  }
  ReleaseReading();
  return result;
}

bool NSKextManager::ReadDisk_ReadSize_ReadData(uint64_t offset, uint64_t size, uint8_t* buffer) {
  if (!buffer) return false;
  // Whole blocks, the last one rounded up; only `size` bytes reach the buffer.
  const uint64_t blocks = size == 0 ? 1 : (size + kBlock - 1) / kBlock;
  // Rejects an offset whose last block would pass the 64-bit range: with one block, UINT64_MAX -
  // 4096 passes and UINT64_MAX - 4095 fails.
  if (offset > UINT64_MAX - blocks * kBlock) return false;
  AcquireReading();
  bool ok = true;
  uint8_t out[kBlock];
  // Size 5000 gives 2 blocks: block 0 copies 4096 bytes, block 1 at 4096 copies the remaining 904.
  // Size 0 still reads one block but copies nothing.
  for (uint64_t i = 0; i < blocks; ++i) {
    std::memset(out, 0, sizeof out);
    // Call 1 input is a zero word followed by the byte offset of this block.
    uint64_t input[2] = {0, offset + i * kBlock};
    // The first failed block ends the read with false; bytes already copied stay in the buffer.
    if (!ReadDiskBlock_InSize_OutData_OutSize(input, sizeof input, out, sizeof out)) {
      ok = false;
      break;
    }
    const uint64_t at = i * kBlock;
    // The caller's buffer must hold at least size bytes; nothing past that is written.
    if (at < size) std::memcpy(buffer + at, out, size_t(std::min<uint64_t>(kBlock, size - at)));
  }
  ReleaseReading();
  return ok;
}

bool NSKextManager::ReadDiskBlock_InSize_OutData_OutSize(const void* input, size_t inputSize, void* output,
                                                         size_t outputSize) {
  if (EKextLoadState_ != 1 || IO_Connect_ == 0) return false;
  size_t outSize = outputSize;
  return IOConnectCallStructMethod(IO_Connect_, 1, input, inputSize, output, &outSize) == KERN_SUCCESS;
}

// Each free function goes through the shared instance, creating it on first use; a null name opens
// nothing and gives 0.
int64_t OpenKextDisk(const char* bsdName) {
  if (!bsdName) return 0;
  return int64_t(NSKextManager::shareInstance()->OpenDisk(bsdName));
}

bool ReadKextDisk(uint64_t offset, uint64_t size, uint8_t* buffer) {
  return NSKextManager::shareInstance()->ReadDisk_ReadSize_ReadData(offset, size, buffer);
}

bool IsKextLoaded() { return NSKextManager::shareInstance()->isLoadKext(); }
