#include "scanservice/ScanSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "filesystems/scanners/NSScanDelegate.h"
#include "filesystems/scanners/ScanBase.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Log.h"
#include "recovery/NSDeepFileRecovery.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/VolumeKindTable.h"
#include "scanservice/DeviceCarving.h"
#include "scanservice/DeviceMapWatch.h"
#include "scanservice/FileContents.h"
#include "scanservice/SaveTargetOpener.h"
#include "scanservice/carver/Carver.h"

namespace zk::scanservice {

namespace {

// The pending records before the cut, in their order; they leave the list.
// Only moves: this runs under the session's lock, which the scan's hits wait
// for, so the batch text is built afterwards, outside it.
template <typename List>
List TakeBefore(List& records, uint64_t cut) {
  List taken;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].at >= cut) {
      // A record kept in its own place is left alone: moving it onto
      // itself would leave its text empty for the next poll.
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
      continue;
    }
    taken.push_back(std::move(records[i]));
  }
  records.resize(kept);
  return taken;
}

// {"FileList": [record, record]}; empty when there are no records.
template <typename List>
std::string Batch(const List& records) {
  if (records.empty()) return {};
  // Sized once: a reply can run to hundreds of megabytes, and growing it
  // by doubling would hold up to three copies of it for a moment.
  std::size_t size = 16;
  for (const auto& record : records) size += record.text.size() + 2;
  std::string out;
  out.reserve(size);
  for (const auto& record : records) {
    out += out.empty() ? "{\"FileList\": [" : ", ";
    out += record.text;
  }
  out += "]}";
  return out;
}

// The read unit written into deep-scan hits: the window the recovery copy
// slides over the device; at least 1 MiB and a whole number of scan blocks.
uint64_t RecordReadBlockSize(int64_t readBlockSize, int64_t scanBlockSize) {
  const uint64_t block = scanBlockSize > 0 ? static_cast<uint64_t>(scanBlockSize) : 512;
  uint64_t want = std::max<uint64_t>(readBlockSize > 0 ? static_cast<uint64_t>(readBlockSize) : 0, 1u << 20);
  return (want + block - 1) / block * block;
}

std::string ScanFailureText() { return kScanFailureText; }

std::atomic<uint64_t> g_deepReadLimit{0};

// Starts a thread; false when none can be had (the caller reports the failure).
template <typename Work>
bool StartWorker(std::thread& thread, Work&& work) {
  try {
    thread = std::thread(std::forward<Work>(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

class ScanSession::Collector : public NSScanDelegate {
 public:
  explicit Collector(ScanSession& s) : s_(s) {}
  void ScanProgress_ScanEndPoint_ScanPath(uint64_t current, uint64_t end, const std::string&) override {
    std::lock_guard<std::mutex> g(s_.mutex_);
    s_.current_ = static_cast<int64_t>(current);
    s_.total_ = static_cast<int64_t>(end);
  }
  void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& file) override {
    if (!file) return;
    std::string text = file->JsonData();
    std::lock_guard<std::mutex> g(s_.mutex_);
    s_.pendingFiles_.push_back({0, std::move(text)});
  }
  void ScanFailure(const std::string& message) override {
    std::lock_guard<std::mutex> g(s_.mutex_);
    s_.error_ = message;
  }

 private:
  ScanSession& s_;
};

ScanSession::ScanSession(zk::xpc::XPCPeerCredentials client) : client_(std::move(client)) {}

void ScanSession::SetDeepReadLimit(uint64_t bytesPerSecond) { g_deepReadLimit = bytesPerSecond; }

ScanSession::~ScanSession() {
  EndScan();
  if (saveWorker_.joinable()) saveWorker_.join();
}

bool ScanSession::HandleCall(uint16_t operation, zk::xpc::XPCArguments&& arguments,
                             std::function<void(zk::xpc::XPCArguments)> reply) {
  // A data call with an offset and a length after its usual arguments asks
  // for one page of the file: the reply is that page and the file's size.
  auto text = [&](std::size_t i) { return arguments[i].text(); };
  if (operation == kDeleteScanFileData && arguments.size() == 8) {
    const DiskTexts disk{text(1).value_or(""), text(2).value_or(""), text(3).value_or(""), text(4).value_or("")};
    DeletedDataPage(text(0), disk, arguments[5].uint64(), arguments[6].uint64(), arguments[7].uint64(),
                    std::move(reply));
    return true;
  }
  if (operation == kDeepScanFileData && arguments.size() == 3) {
    DeepDataPage(text(0), arguments[1].uint64(), arguments[2].uint64(), std::move(reply));
    return true;
  }
  return ZemvokDiskScanDispatch(*this, operation, std::move(arguments), reply);
}

void ScanSession::XPCTypeName_isSaveLog(const Text& label, bool isSaveLog) {
  if (isSaveLog) NSLog("【日志】[扫描服务] 新连接: %@", label.value_or(""));
}

void ScanSession::EndScan() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
    if (scanner_) scanner_->setIsStop(true);
  }
  pauseChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> g(mutex_);
  scanner_.reset();
  collector_.reset();
  stop_ = false;
  pause_ = false;
}

void ScanSession::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  pauseChanged_.wait(lock, [this] { return !pause_ || stop_; });
}

void ScanSession::StartFileSystemScan(const Text& bsdName, const Text& rootDir, const Text& kind,
                                      const Text& volumeType, bool formatted) {
  EndScan();
  RefreshDeviceMap();
  const std::string bsd = bsdName.value_or(""), root = rootDir.value_or(""), k = kind.value_or("");
  const std::string type = volumeType.value_or("");
  zk::recovery::FileSystemScan scan =
      zk::recovery::MakeFileSystemScan(zk::recovery::VolumeFamilyOf(k, type), bsd, root, formatted);
  std::shared_ptr<ScanBase> scanner = scan.scanner;
  std::function<void()> run = scan.run;
  std::lock_guard<std::mutex> g(mutex_);
  mode_ = Mode::FileSystem;
  done_ = false;
  error_.reset();
  pendingFiles_.clear();
  current_ = total_ = 0;
  if (!scanner) {
    // A volume kind without a scanner: the scan ends at once with the
    // scanners' failure text.
    done_ = true;
    error_ = ScanFailureText();
    return;
  }
  collector_ = std::make_shared<Collector>(*this);
  scanner->setDelegate(collector_);
  scanner->setIsPause(pause_);
  scanner_ = scanner;
  auto work = [this, run] {
    // A scan that throws ends with the failure text; the session lives on.
    std::optional<std::string> failure;
    try {
      run();
    } catch (const std::exception& e) {
      NSLog("【日志】[扫描服务] 扫描异常结束: %s", e.what());
      failure = ScanFailureText();
    } catch (...) {
      failure = ScanFailureText();
    }
    std::lock_guard<std::mutex> g(mutex_);
    if (failure && !error_) error_ = failure;
    current_ = total_ = std::max<int64_t>(total_, 1);
    done_ = true;
  };
  if (!StartWorker(worker_, work)) {
    done_ = true;
    error_ = ScanFailureText();
  }
}

void ScanSession::DeleteScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                                  const Text& kind, const Text& volumeType,
                                                                  const Text&) {
  StartFileSystemScan(bsdName, rootDir, kind, volumeType, false);
}

void ScanSession::FormatScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                                  const Text& kind, const Text& volumeType,
                                                                  const Text&) {
  StartFileSystemScan(bsdName, rootDir, kind, volumeType, true);
}

void ScanSession::DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
    const Text& bsdName, int64_t readBlockSize, int64_t scanBlockSize, const Text& fileTypes, uint64_t startPoint,
    uint64_t offsetPoint, uint64_t endPoint) {
  EndScan();
  RefreshDeviceMap();
  const std::string bsd = bsdName.value_or("");
  const int fd = zk::RawDevice::Open(bsd);
  std::lock_guard<std::mutex> g(mutex_);
  mode_ = Mode::Deep;
  done_ = false;
  error_.reset();
  pendingFiles_.clear();
  range_ = endPoint > startPoint ? endPoint - startPoint : 0;
  position_ = cut_ = read_ = std::min(offsetPoint, range_);
  if (fd < 0) {
    done_ = true;
    error_ = ScanFailureText();
    return;
  }
  // The range as the device allows it; an impossible scan block ends the
  // scan at once with its reason.
  const uint64_t deviceSize = static_cast<uint64_t>(std::max<int64_t>(zk::RawDevice::Size(fd), 0));
  // No end given (a switch from a finished scan): to the end of the device.
  if (endPoint == 0) endPoint = deviceSize;
  // The carve tests every sector: a scan block of many sectors (a whole
  // disk's 8 MiB) would test only its own boundaries and miss the files between.
  if (const int64_t sector = zk::RawDevice::BlockSize(fd); sector > 0 && scanBlockSize > sector && scanBlockSize % sector == 0)
    scanBlockSize = sector;
  std::string refused;
  const auto plan =
      zk::carve::PlanDeepScan(deviceSize, scanBlockSize, startPoint, offsetPoint, endPoint, &refused);
  if (!plan) {
    zk::RawDevice::Close(fd);
    range_ = position_ = cut_ = read_ = 0;
    done_ = true;
    error_ = refused;
    return;
  }
  range_ = plan->range;
  position_ = cut_ = read_ = plan->resume;
  zk::carve::Carver::Options o;
  o.start = plan->start;
  o.end = plan->end;
  o.resume = plan->resume;
  o.blockSize = plan->blockSize;
  o.families = zk::carve::FamiliesOf(fileTypes.value_or(""));
  o.maxBytesPerSecond = g_deepReadLimit;
  o.threads = 0;  // every core searches; hits still come in device order
  const uint64_t recordRead = RecordReadBlockSize(readBlockSize, o.blockSize);
  const int32_t recordScan = static_cast<int32_t>(o.blockSize);
  auto work = [this, fd, deviceSize, o, bsd, recordRead, recordScan] {
   bool failed = false;
   try {
    // The device's bytes are searched in place where it can be mapped.
    const zk::DeviceCarving device(fd);
    zk::carve::Carver::Options options = o;
    device.Fill(options);
    // Each hit's record text is built once, by the thread that found it.
    options.describe = [bsd, recordRead, recordScan](uint64_t offset, const zk::carve::Carved& hit) {
      NSDeepScanFileModel r;
      r.setBase(offset);
      r.setOffset(0);
      r.setFileSize(hit.length);
      r.setReadBlockSize(recordRead);
      r.setScanBlockSize(recordScan);
      r.setExtname(hit.ext);
      r.setVolumeName(bsd);
      return r.JsonData();
    };
    // A long walk shows how far it has read; position_ stays where it began
    // (a restart from further on would pass over the file being walked).
    options.walking = [this](uint64_t walked) {
      std::lock_guard<std::mutex> g(mutex_);
      read_ = std::max(read_, std::min(walked, range_));
    };
    zk::carve::Carver carver(device.Read(), deviceSize, options);
    carver.Run(
        [&](uint64_t position, const std::optional<zk::carve::Carved>& hit, uint64_t offset) {
          std::lock_guard<std::mutex> g(mutex_);
          if (hit) pendingFiles_.push_back({offset - o.start, hit->record});
          position_ = std::min(position, range_);
          read_ = std::max(read_, position_);
        },
        [this] { return stop_.load(); }, [this] { WaitWhilePaused(); });
    // Stretches that could not be read end the scan with what they hide.
    if (!carver.Unreadable().empty() && !stop_) {
      std::lock_guard<std::mutex> g(mutex_);
      error_ = zk::UnreadableEndText(carver.Unreadable());
    }
   } catch (const std::exception& e) {
    NSLog("【日志】[扫描服务] 深度扫描异常结束: %s", e.what());
    failed = true;
   } catch (...) {
    failed = true;
   }
    zk::RawDevice::Close(fd);
    std::lock_guard<std::mutex> g(mutex_);
    if (failed) error_ = ScanFailureText();
    else if (!stop_) position_ = read_ = range_;
    done_ = true;
  };
  if (!StartWorker(worker_, work)) {
    zk::RawDevice::Close(fd);
    done_ = true;
    error_ = ScanFailureText();
  }
}

void ScanSession::ScanStop() {
  std::lock_guard<std::mutex> g(mutex_);
  stop_ = true;
  if (scanner_) scanner_->setIsStop(true);
  if (mode_ == Mode::None) done_ = true;
  pauseChanged_.notify_all();
}

void ScanSession::ScanPause() {
  std::lock_guard<std::mutex> g(mutex_);
  pause_ = true;
  if (scanner_) scanner_->setIsPause(true);
}

void ScanSession::ResumeScan() {
  std::lock_guard<std::mutex> g(mutex_);
  pause_ = false;
  if (scanner_) scanner_->setIsPause(false);
  pauseChanged_.notify_all();
}

void ScanSession::ScanProgress(ProgressReply reply) {
  int64_t c, t, r;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (mode_ == Mode::Deep) {
      cut_ = position_;
      c = static_cast<int64_t>(cut_);
      t = static_cast<int64_t>(range_);
      r = static_cast<int64_t>(std::max(read_, cut_));
    } else {
      c = r = current_;
      t = total_;
    }
  }
  reply(c, t, r);
}

void ScanSession::handlerScanState(StateReply reply) {
  bool finished;
  Text error;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The end is reported once the last files went out.
    finished = done_ && pendingFiles_.empty() && (mode_ != Mode::Deep || cut_ == position_);
    error = error_;
  }
  reply(finished, error);
}

void ScanSession::handlerScanDeleteFile(TextReply reply) {
  std::vector<Pending> taken;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (mode_ == Mode::FileSystem) taken = TakeBefore(pendingFiles_, UINT64_MAX);
  }
  reply(Batch(taken));
}

void ScanSession::handlerScanDeepFile(TextReply reply) {
  std::vector<Pending> taken;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (mode_ == Mode::Deep) taken = TakeBefore(pendingFiles_, cut_);
  }
  reply(Batch(taken));
}

namespace {

DiskTexts Disk(const ZemvokDiskScanProtocol::Text& bsd, const ZemvokDiskScanProtocol::Text& root,
               const ZemvokDiskScanProtocol::Text& kind, const ZemvokDiskScanProtocol::Text& type) {
  return DiskTexts{bsd.value_or(""), root.value_or(""), kind.value_or(""), type.value_or("")};
}

// What a reply that carries `bytes` read from the medium holds: the bytes
// and the frame they are written in.
uint64_t ReplyCost(uint64_t bytes) { return 2 * bytes; }

Preview DeletedPreview(const ZemvokDiskScanProtocol::Text& recordText, const DiskTexts& disk, uint64_t mode,
                       bool thumbnail, DataBudget::Lease* lease) {
  RefreshDeviceMap();
  auto record = DeletedRecordFromText(recordText);
  if (!record) return {};
  const std::string ext = ExtensionOf(record->FileName());
  // Read no further than the record's size (NTFS data may claim more).
  const uint64_t limit = std::max<uint64_t>(1, std::min(record->FileSize().value_or(0), kMaxPreviewRead));
  *lease = DataBudget::Shared().Take(ReplyCost(limit));
  return MakePreview(ext, DeletedFileData(*record, disk, mode, limit), thumbnail);
}

Preview DeepPreview(const ZemvokDiskScanProtocol::Text& recordText, bool thumbnail, DataBudget::Lease* lease) {
  RefreshDeviceMap();
  auto record = DeepRecordFromText(recordText);
  if (!record) return {};
  std::string ext = record->Extname();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const uint64_t limit = std::min<uint64_t>(record->FileSize(), kMaxPreviewRead);
  *lease = DataBudget::Shared().Take(ReplyCost(limit));
  return MakePreview(ext, DeepFileData(*record, limit), thumbnail);
}

// One page of a file: the bytes and the file's size, nil and 0 when it
// cannot be read.
zk::xpc::XPCArguments PageReply(std::optional<DataRange> range) {
  if (!range) return {zk::xpc::XPCValue::Bytes(std::nullopt), zk::xpc::XPCValue::UInt64(0)};
  const uint64_t size = range->size;
  return {zk::xpc::XPCValue::Bytes(std::move(range->bytes)), zk::xpc::XPCValue::UInt64(size)};
}

}  // namespace

void ScanSession::DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataTextReply reply) {
  DataBudget::Lease lease;
  Preview p = DeletedPreview(record, Disk(bsdName, rootDir, kind, volumeType), scanMode, true, &lease);
  reply(std::move(p.image), p.text);
}

void ScanSession::DeepScanFileThumbnai_FileName_handler(const Text& record, const Text&, DataTextReply reply) {
  DataBudget::Lease lease;
  Preview p = DeepPreview(record, true, &lease);
  reply(std::move(p.image), p.text);
}

void ScanSession::DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataTextReply reply) {
  DataBudget::Lease lease;
  Preview p = DeletedPreview(record, Disk(bsdName, rootDir, kind, volumeType), scanMode, false, &lease);
  reply(std::move(p.image), p.text);
}

void ScanSession::DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const Text& recordText, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
    uint64_t scanMode, DataReply reply) {
  // The whole file in one reply when it fits one page; larger files are
  // paged through (DeletedDataPage).
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeletedRecordFromText(recordText) : nullptr;
  if (!record) return reply(std::nullopt);
  const DiskTexts disk = Disk(bsdName, rootDir, kind, volumeType);
  DataBudget::Lease lease = DataBudget::Shared().Take(ReplyCost(DeletedRangeCost(*record, disk, 0, kMaxDataPage)));
  auto range = DeletedFileRange(*record, disk, scanMode, 0, kMaxDataPage);
  if (!range || range->size > kMaxDataPage) return reply(std::nullopt);
  reply(std::move(range->bytes));
}

void ScanSession::DeletedDataPage(const Text& recordText, const DiskTexts& disk, uint64_t scanMode, uint64_t offset,
                                  uint64_t length, std::function<void(zk::xpc::XPCArguments)> reply) {
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeletedRecordFromText(recordText) : nullptr;
  if (!record) return reply(PageReply(std::nullopt));
  DataBudget::Lease lease = DataBudget::Shared().Take(ReplyCost(DeletedRangeCost(*record, disk, offset, length)));
  reply(PageReply(DeletedFileRange(*record, disk, scanMode, offset, length)));
}

void ScanSession::DeepDataPage(const Text& recordText, uint64_t offset, uint64_t length,
                               std::function<void(zk::xpc::XPCArguments)> reply) {
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeepRecordFromText(recordText) : nullptr;
  if (!record) return reply(PageReply(std::nullopt));
  DataBudget::Lease lease = DataBudget::Shared().Take(ReplyCost(std::min(length, kMaxDataPage)));
  reply(PageReply(DeepFileRange(*record, offset, length)));
}

void ScanSession::DeepScanFilePreview_handler(const Text& record, DataTextReply reply) {
  DataBudget::Lease lease;
  Preview p = DeepPreview(record, false, &lease);
  reply(std::move(p.image), p.text);
}

void ScanSession::DeepScanFileData_handler(const Text& recordText, DataReply reply) {
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeepRecordFromText(recordText) : nullptr;
  if (!record) return reply(std::nullopt);
  DataBudget::Lease lease = DataBudget::Shared().Take(ReplyCost(std::min(record->FileSize(), kMaxDataPage)));
  auto range = DeepFileRange(*record, 0, kMaxDataPage);
  if (!range || range->size > kMaxDataPage) return reply(std::nullopt);
  reply(std::move(range->bytes));
}

namespace {

constexpr const char* kSourceDeviceText = "[恢复失败] 不能保存到正在恢复的磁盘";

// The name a deep-scan hit is shown and saved under: the one the client put
// in the record, else "F" and the hit's place on the device ("F001050112.jpg").
std::string DeepHitName(const ZemvokDiskScanProtocol::Text& recordText, const NSDeepScanFileModel& record) {
  if (auto v = RecordObject(recordText); v && (*v)["FileName"].isString() && !(*v)["FileName"].asString().empty())
    return (*v)["FileName"].asString();
  char number[32];
  std::snprintf(number, sizeof number, "F%.9llu", static_cast<unsigned long long>(record.Base() + record.Offset()));
  return std::string(number) + (record.Extname().empty() ? "" : "." + record.Extname());
}

bool KnownKind(const DiskTexts& disk) {
  return zk::recovery::VolumeFamilyOf(disk.kind, disk.volumeType) != zk::recovery::VolumeFamily::None;
}

}  // namespace

void ScanSession::FinishSave(const std::optional<std::string>& failure) {
  std::lock_guard<std::mutex> g(saveMutex_);
  saveFinished_ = true;
  saveText_ = failure;
}

void ScanSession::StartSave(
    const std::string& savePath, const std::string& name, const std::string& sourceBsd,
    std::function<void(const std::string&, std::optional<std::string>*, const std::function<void(uint64_t, uint64_t)>&)>
        copy) {
  auto work = [this, savePath, name, sourceBsd, copy = std::move(copy)] {
    std::optional<std::string> result = std::string(zk::recovery::kNoRecoveryInfo);
    try {
      // The recoverer's target is created here, with the client's rights,
      // when the recoverer gets to it (after its own checks); it is named,
      // or removed, with them too.
      const SaveTargetOpener opener(client_);
      const std::vector<dev_t> refused = SaveTargetOpener::SourceDevices(sourceBsd);
      SaveTargetOpener::Failure failure = SaveTargetOpener::Failure::None;
      zk::recovery::RecoveryTarget::ScopedOpener scoped([&](const std::string&) {
        SaveTargetOpener::Target t = opener.Open(savePath, name, refused);
        failure = t.failure;
        zk::recovery::RecoveryTarget::OpenedFile made;
        if (t.fd < 0) return made;
        made.fd = t.fd;
        std::shared_ptr<SaveTargetOpener::File> file = std::move(t.file);
        made.publish = [file](std::string* given) {
          const int e = file->Publish(given);
          if (e == 0) NSLog("【日志】[扫描服务] 保存到: %s", given->c_str());
          return e;
        };
        made.discard = [file] { file->Discard(); };
        return made;
      });
      copy(savePath, &result, [this](uint64_t total, uint64_t done) {
        std::lock_guard<std::mutex> g(saveMutex_);
        saveTotal_ = total;
        saveDone_ = done;
      });
      if (failure == SaveTargetOpener::Failure::SourceDevice) result = std::string(kSourceDeviceText);
    } catch (const std::exception& e) {
      NSLog("【日志】[扫描服务] 保存异常结束: %s", e.what());
      result = std::string(zk::recovery::kReadFailed);
    } catch (...) {
      result = std::string(zk::recovery::kReadFailed);
    }
    FinishSave(result);
  };
  if (!StartWorker(saveWorker_, std::move(work))) FinishSave(std::string(zk::recovery::kReadFailed));
}

void ScanSession::SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(
    const Text& recordText, const Text& savePath, const Text& bsdName, const Text& rootDir, const Text& kind,
    const Text& volumeType, uint64_t scanMode) {
  if (saveWorker_.joinable()) saveWorker_.join();
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeletedRecordFromText(recordText) : nullptr;
  {
    std::lock_guard<std::mutex> g(saveMutex_);
    saveFinished_ = false;
    saveText_.reset();
    saveTotal_ = saveDone_ = 0;
  }
  const DiskTexts disk = Disk(bsdName, rootDir, kind, volumeType);
  const std::string path = savePath.value_or("");
  if (!record || path.empty() || disk.bsdName.empty() || disk.rootDir.empty() || !KnownKind(disk))
    return FinishSave(std::string(zk::recovery::kNoRecoveryInfo));
  StartSave(path, record->FileName(), disk.bsdName,
            [record, disk, scanMode](const std::string& target, std::optional<std::string>* result,
                                     const std::function<void(uint64_t, uint64_t)>& progress) {
              auto done = [result](const std::optional<std::string>& text) { *result = text; };
              zk::recovery::RecoverDeletedFile(zk::recovery::AllRecoverers(),
                                               zk::recovery::VolumeFamilyOf(disk.kind, disk.volumeType), record,
                                               disk.bsdName, disk.rootDir, scanMode, target, progress, done);
            });
}

void ScanSession::SaveDeepScanFile_SavePath(const Text& recordText, const Text& savePath) {
  if (saveWorker_.joinable()) saveWorker_.join();
  RefreshDeviceMap();
  auto record = HasNumericFileSize(recordText) ? DeepRecordFromText(recordText) : nullptr;
  {
    std::lock_guard<std::mutex> g(saveMutex_);
    saveFinished_ = false;
    saveText_.reset();
    saveTotal_ = saveDone_ = 0;
  }
  const std::string path = savePath.value_or("");
  if (!record || path.empty()) return FinishSave(std::string(zk::recovery::kNoRecoveryInfo));
  StartSave(path, DeepHitName(recordText, *record), record->VolumeName(),
            [record](const std::string& target, std::optional<std::string>* result,
                     const std::function<void(uint64_t, uint64_t)>& progress) {
              auto recovery = std::make_shared<NSDeepFileRecovery>();
              recovery->SaveDeepFileNow(record, target, progress,
                                        [result](const std::optional<std::string>& text) { *result = text; });
            });
}

void ScanSession::SaveFileHandler(SaveReply reply) {
  uint64_t total, done;
  Text text;
  bool finished;
  {
    std::lock_guard<std::mutex> g(saveMutex_);
    total = saveTotal_;
    done = saveDone_;
    text = saveText_;
    finished = saveFinished_;
  }
  reply(total, done, text, finished);
}

}  // namespace zk::scanservice
