/*
 * Holds one scan's state (mode, offsets, chosen categories, found files and their trees) and the
 * browser's handlers, all guarded by lock_. Each start writes its parameters under the lock, opens
 * a service connection, starts polling and sends the scan request through the remote proxy; deep
 * scans do the last three on the main thread through ResumeScan. Each poll asks the service for
 * its state, progress and file batches, and drops replies from a connection that is no longer
 * current. Accepted records are filtered by extension, wrapped as NSFileData and added to the list
 * and the type, time and path trees. Handlers are copied under the lock and called after it is
 * released.
 */
#include "scan/NSScanDataManager.h"

#include <algorithm>
#include <cctype>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/foundation/Log.h"
#include "scan/FoundFileBatch.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

std::mutex g_sharedLock;
// The slot is a function-local pointer that is never deleted, so the slot itself is never
// destroyed at exit; g_sharedLock guards every read and write of it.
std::shared_ptr<NSScanDataManager>& SharedSlot() {
  static auto* slot = new std::shared_ptr<NSScanDataManager>();
  return *slot;
}

// The category table's name of each category the user picks from.
const char* CategoryName(const std::string& category) {
  if (category == "IMAGE") return "图片";
  if (category == "DOCUMENT") return "文档";
  if (category == "PACKAGE") return "压缩包";
  if (category == "AUDIO") return "音频";
  if (category == "VIDEO") return "视频";
  return nullptr;
}

// Appends every extension of the matching table entry in table order; duplicates across categories
// are not removed.
void AppendCategory(std::vector<std::string>& out, const std::string& category) {
  const char* name = CategoryName(category);
  if (!name) return;
  for (const auto& c : NSString_MyExtensions::FileCategories())
    if (std::string(c.name) == name)
      for (std::string_view e : c.extensions) out.emplace_back(e);
}

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Takes the text after the last dot and lowercases it, e.g. "Photo.JPG" gives ".jpg" and
// "a.tar.GZ" gives ".gz"; a name without a dot gives "." alone.
std::string LowerExtensionWithDot(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return "." + e;
}

}  // namespace

using zk::scan::ServiceClient;

NSScanDataManager::NSScanDataManager() = default;

std::shared_ptr<NSScanDataManager> NSScanDataManager::init() {
  auto manager = std::shared_ptr<NSScanDataManager>(new NSScanDataManager());
  // The interruption callback holds only a weak pointer, so the client does not keep the manager
  // alive, and a callback after the manager is gone does nothing.
  std::weak_ptr<NSScanDataManager> weak = manager;
  // A file-system scan ends with its service; a deep scan goes on in a new
  // one from the offset it reached.
  manager->client_ = ServiceClient::Create(
      {"数据扫描服务", false, ServiceClient::Interruption::kForget, "【日志】[XPC]扫描对象 - 异常崩溃"},
      [weak](const std::shared_ptr<NSXPCConnection>&) {
        if (auto self = weak.lock()) self->OnInterrupted();
      });
  return manager;
}

std::shared_ptr<NSScanDataManager> NSScanDataManager::shareInstance() {
  std::lock_guard<std::mutex> g(g_sharedLock);
  // Built lazily under g_sharedLock, so concurrent first calls all get the same instance.
  if (!SharedSlot()) SharedSlot() = init();
  return SharedSlot();
}

void NSScanDataManager::ResetSharedInstance() {
  std::lock_guard<std::mutex> g(g_sharedLock);
  // Drops only the slot's reference; callers that already hold the instance keep using it.
  SharedSlot().reset();
}

// ---- accessors

bool NSScanDataManager::isStop() const { std::lock_guard<std::mutex> g(lock_); return isStop_; }
bool NSScanDataManager::isPause() const { std::lock_guard<std::mutex> g(lock_); return isPause_; }
bool NSScanDataManager::isComplete() const { std::lock_guard<std::mutex> g(lock_); return isComplete_; }
std::optional<std::string> NSScanDataManager::ScanErrInfo() const { std::lock_guard<std::mutex> g(lock_); return ScanErrInfo_; }
int64_t NSScanDataManager::StartPoint() const { std::lock_guard<std::mutex> g(lock_); return StartPoint_; }
int64_t NSScanDataManager::EndPoint() const { std::lock_guard<std::mutex> g(lock_); return EndPoint_; }
int64_t NSScanDataManager::OffsetPoint() const { std::lock_guard<std::mutex> g(lock_); return OffsetPoint_; }
zk::scan::ScanMode NSScanDataManager::EScanMode() const { std::lock_guard<std::mutex> g(lock_); return EScanMode_; }
NSScanDataManager::FileList NSScanDataManager::AllScanFileList() const { std::lock_guard<std::mutex> g(lock_); return AllScanFileList_; }
int64_t NSScanDataManager::AllFileNum() const { std::lock_guard<std::mutex> g(lock_); return AllFileNum_; }
std::string NSScanDataManager::ScanFilePath() const { std::lock_guard<std::mutex> g(lock_); return ScanFilePath_; }
std::optional<std::string> NSScanDataManager::RootDir() const { std::lock_guard<std::mutex> g(lock_); return RootDir_; }
int64_t NSScanDataManager::ReadBlockSize() const { std::lock_guard<std::mutex> g(lock_); return ReadBlockSize_; }
int64_t NSScanDataManager::ScanBlockSize() const { std::lock_guard<std::mutex> g(lock_); return ScanBlockSize_; }
NSScanDataManager::StringList NSScanDataManager::ScanFileType() const { std::lock_guard<std::mutex> g(lock_); return ScanFileType_; }
std::optional<NSScanDataManager::StringList> NSScanDataManager::ScanFileSuffix() const { std::lock_guard<std::mutex> g(lock_); return ScanFileSuffix_; }
NSScanDataManager::StringList NSScanDataManager::ScanFileSuffixFilter() const { std::lock_guard<std::mutex> g(lock_); return ScanFileSuffixFilter_; }
// Neither this accessor nor the next takes lock_; both ask the client directly.
std::shared_ptr<NSXPCConnection> NSScanDataManager::connectionToService() const { return client_->Connection(); }
std::shared_ptr<NSTimer> NSScanDataManager::ScanningCommunicationTimer() const { return client_->PollTimer(); }

void NSScanDataManager::setSettingsSource(SettingsSource source) {
  std::lock_guard<std::mutex> g(lock_);
  settings_ = std::move(source);
}

// The source is copied under lock_ and called after the lock is released. Without a source the
// flag comes from Configuration and the folder name from the language setting.
NSScanDataManager::Settings NSScanDataManager::CurrentSettings() const {
  SettingsSource source;
  {
    std::lock_guard<std::mutex> g(lock_);
    source = settings_;
  }
  if (source) return source();
  const bool international = NSLanguage::shareInstance()->International() != 0;
  return {Configuration::shareInstance()->isScanOtherType(), international ? "All Files" : "所有路径"};
}

void NSScanDataManager::setHandlerScanProgress(ProgressHandler h) { std::lock_guard<std::mutex> g(lock_); handlerScanProgress_ = std::move(h); }
void NSScanDataManager::setHandlerScanFileInfo(FileHandler h) { std::lock_guard<std::mutex> g(lock_); handlerScanFileInfo_ = std::move(h); }
void NSScanDataManager::setHandlerScanRefresh(RefreshHandler h) { std::lock_guard<std::mutex> g(lock_); handlerScanRefresh_ = std::move(h); }
void NSScanDataManager::setHandlerScanComplete(CompleteHandler h) { std::lock_guard<std::mutex> g(lock_); handlerScanComplete_ = std::move(h); }

// ---- lists

std::optional<NSScanDataManager::StringList> NSScanDataManager::GetScanFileSuffix(const StringList& categories) {
  // Six or more categories give nullopt, which ScanDeleteFileData reads as "accept every record".
  // Otherwise, e.g. {"IMAGE","OTHER"} gives only the image extensions, since "OTHER" adds none.
  if (categories.size() >= 6) return std::nullopt;
  StringList out;
  for (const auto& c : categories) AppendCategory(out, c);
  return out;
}

// Collects the extensions of every one of the five known categories that was not chosen.
// ScanDeleteFileData uses it so that "OTHER" accepts only extensions outside those unchosen
// categories: with {"IMAGE","OTHER"}, ".xyz" passes but an audio extension does not.
NSScanDataManager::StringList NSScanDataManager::GetScanFileSuffixFilter(const StringList& categories) {
  StringList out;
  for (const char* c : {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO"})
    if (!Contains(categories, c)) AppendCategory(out, c);
  return out;
}

// Any category without a family list, "OTHER" included, contributes kOther. Families keep the
// order of the categories and skip repeats, so FILE_TYPE_ZIP, which is in both DOCUMENT and
// PACKAGE, appears once.
NSScanDataManager::StringList NSScanDataManager::GetDepthScanFileType(const StringList& categories) {
  static const std::vector<std::pair<std::string, StringList>> kFamilies = {
      {"IMAGE", {"FILE_TYPE_PNG", "FILE_TYPE_GIF", "FILE_TYPE_JPG", "FILE_TYPE_BMP", "FILE_TYPE_ICON",
                 "FILE_TYPE_CAD", "FILE_TYPE_CAMERA", "FILE_TYPE_RIFF"}},
      {"DOCUMENT", {"FILE_TYPE_OFFICE", "FILE_TYPE_ZIP", "FILE_TYPE_SQLite", "FILE_TYPE_TEXT", "FILE_TYPE_PDF",
                    "FILE_TYPE_PSD"}},
      {"PACKAGE", {"FILE_TYPE_CAB", "FILE_TYPE_RAR", "FILE_TYPE_GZIP", "FILE_TYPE_7Z", "FILE_TYPE_ZIP",
                   "FILE_TYPE_ISO"}},
      {"AUDIO", {"FILE_TYPE_MP3", "FILE_TYPE_AMR", "FILE_TYPE_OGG"}},
      {"VIDEO", {"FILE_TYPE_MOV"}},
  };
  static const StringList kOther = {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6", "FILE_TYPE_COMMON"};
  StringList out;
  for (const auto& c : categories) {
    const StringList* list = &kOther;
    for (const auto& [name, families] : kFamilies)
      if (name == c) list = &families;
    for (const auto& f : *list)
      if (!Contains(out, f)) out.push_back(f);
  }
  return out;
}

std::string NSScanDataManager::FamilyText(const StringList& categories) {
  return FamilyText(categories, Configuration::shareInstance()->isScanOtherType());
}

// Drops FILE_TYPE_COMMON unless scanOtherType is set, then joins with commas: {"VIDEO"} gives
// "FILE_TYPE_MOV", and {"OTHER"} with the flag off gives
// "FILE_TYPE_OUTLOOK,FILE_TYPE_PE,FILE_TYPE_SWF6".
std::string NSScanDataManager::FamilyText(const StringList& categories, bool scanOtherType) {
  StringList families = GetDepthScanFileType(categories);
  if (!scanOtherType)
    families.erase(std::remove(families.begin(), families.end(), "FILE_TYPE_COMMON"), families.end());
  std::string out;
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (i) out += ",";
    out += families[i];
  }
  return out;
}

// ---- connection

std::shared_ptr<NSXPCConnection> NSScanDataManager::InitXPC() { return client_->Open(); }

bool NSScanDataManager::IsCurrent(const std::shared_ptr<NSXPCConnection>& connection) const {
  return client_->IsCurrent(connection);
}

// ---- starts

void NSScanDataManager::StartFileSystemScan(bool formatted, const std::string& bsdName, const std::string& rootDir,
                                            const std::string& kind, const std::string& volumeType,
                                            const StringList& categories) {
  {
    // Resets the run flags, the error, the offset and the extension filters before a connection
    // exists. AllFileNum_ and AllScanFileList_ are not touched here.
    std::lock_guard<std::mutex> g(lock_);
    OffsetPoint_ = 0;
    isStop_ = isPause_ = isComplete_ = false;
    ScanErrInfo_.reset();
    EScanMode_ = formatted ? zk::scan::kFormattedScan : zk::scan::kDeletedScan;
    ScanFileType_ = categories;
    ScanFileSuffix_ = GetScanFileSuffix(categories);
    ScanFileSuffixFilter_ = GetScanFileSuffixFilter(categories);
    // Kept so that hits without a folder still get a place in the path tree.
    RootDir_ = rootDir;
  }
  auto connection = InitXPC();
  std::weak_ptr<NSScanDataManager> weak = weak_from_this();
  // Polling starts before the scan request is sent; each tick holds only a weak pointer to the
  // manager.
  client_->StartPolling(kFileSystemPoll, [weak] {
    if (auto self = weak.lock()) self->ScanningCommunicationTimerEvent();
  });
  auto proxy = RemoteObjectProxy(connection);
  // CurrentSettings is called with lock_ released, as it takes the lock itself.
  const std::string families = FamilyText(categories, CurrentSettings().scanOtherType);
  if (formatted)
    proxy->FormatScan_RootDir_Kind_VolumeType_ScanFileType(bsdName, rootDir, kind, volumeType, families);
  else
    proxy->DeleteScan_RootDir_Kind_VolumeType_ScanFileType(bsdName, rootDir, kind, volumeType, families);
}

void NSScanDataManager::DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(const std::string& bsdName,
                                                                            const std::string& rootDir,
                                                                            const std::string& kind,
                                                                            const std::string& volumeType,
                                                                            const StringList& categories) {
  StartFileSystemScan(false, bsdName, rootDir, kind, volumeType, categories);
}

void NSScanDataManager::FormattedScanDisk_RootDir_Kind_VolumeType_ScanFileType(const std::string& bsdName,
                                                                               const std::string& rootDir,
                                                                               const std::string& kind,
                                                                               const std::string& volumeType,
                                                                               const StringList& categories) {
  StartFileSystemScan(true, bsdName, rootDir, kind, volumeType, categories);
}

void NSScanDataManager::DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
    const std::string& bsdName, const std::string& rootDir, int64_t readBlockSize, int64_t scanBlockSize,
    const StringList& categories, uint64_t startPoint, uint64_t endPoint) {
  {
    // Only records the deep-scan parameters with the offset at 0; ResumeScan opens the connection
    // and sends the request.
    std::lock_guard<std::mutex> g(lock_);
    ScanFilePath_ = bsdName;
    RootDir_ = rootDir;
    ReadBlockSize_ = readBlockSize;
    ScanBlockSize_ = scanBlockSize;
    StartPoint_ = static_cast<int64_t>(startPoint);
    EndPoint_ = static_cast<int64_t>(endPoint);
    ScanFileType_ = categories;
    OffsetPoint_ = 0;
    isStop_ = isPause_ = isComplete_ = false;
    ScanErrInfo_.reset();
    EScanMode_ = zk::scan::kDeepScan;
  }
  ResumeScan();
}

void NSScanDataManager::
    InputScanFile_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList(
        const std::string& bsdName, const std::string& rootDir, int64_t readBlockSize, int64_t scanBlockSize,
        const StringList& categories, int64_t scanPoint, uint64_t startPoint, uint64_t endPoint,
        const FileList& allFileList, const FoundFileTrees::TypeNodeList& typeList,
        const FoundFileTrees::PathNodeList& pathList, const FoundFileTrees::TimeNodeList& timeList) {
  bool goOn;
  RefreshHandler refresh;
  CompleteHandler complete;
  {
    // Restores a saved record: parameters, offset, file count, file list and trees are all
    // replaced together under the lock.
    std::lock_guard<std::mutex> g(lock_);
    ScanFilePath_ = bsdName;
    RootDir_ = rootDir;
    ReadBlockSize_ = readBlockSize;
    ScanBlockSize_ = scanBlockSize;
    StartPoint_ = static_cast<int64_t>(startPoint);
    EndPoint_ = static_cast<int64_t>(endPoint);
    ScanFileType_ = categories;
    OffsetPoint_ = scanPoint;
    isStop_ = isPause_ = isComplete_ = false;
    ScanErrInfo_.reset();
    EScanMode_ = zk::scan::kDeepScan;
    AllFileNum_ = static_cast<int64_t>(allFileList.size());
    // The imported files stay part of the result, so saving the record again
    // keeps them.
    AllScanFileList_ = allFileList;
    trees_ = std::make_shared<FoundFileTrees>(typeList, pathList, timeList);
    // Example: start 0, read block 100, end 1000. An offset of 900 gives 1000 < 1000, false, so
    // the record is complete and only the complete handler runs. An offset of 800 gives 900 <
    // 1000, so the scan resumes from there.
    goOn = OffsetPoint_ + StartPoint_ + ReadBlockSize_ < EndPoint_;
    // A record whose scan had reached its end is a finished scan: nothing
    // runs, and nothing may say otherwise.
    isComplete_ = !goOn;
    refresh = handlerScanRefresh_;
    complete = handlerScanComplete_;
  }
  if (goOn) {
    ResumeScan();
    // Refresh is called only when files were imported, so the browser shows them without waiting
    // for the first poll.
    if (!allFileList.empty() && refresh) refresh();
  } else if (complete) {
    complete(std::nullopt);
  }
}

void NSScanDataManager::ResumeScan() {
  auto self = shared_from_this();
  // The whole restart runs on the main thread, with a strong reference keeping the manager alive
  // until it runs.
  ServiceClient::OnMain([self] {
    auto connection = self->InitXPC();
    std::weak_ptr<NSScanDataManager> weak = self;
    self->client_->StartPolling(kDeepPoll, [weak] {
      if (auto s = weak.lock()) s->ScanningCommunicationTimerEvent();
    });
    std::string path;
    int64_t readBlock, scanBlock, start, offset, end;
    bool paused, stopped;
    StringList categories;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      path = self->ScanFilePath_;
      readBlock = self->ReadBlockSize_;
      scanBlock = self->ScanBlockSize_;
      start = self->StartPoint_;
      offset = self->OffsetPoint_;
      end = self->EndPoint_;
      paused = self->isPause_;
      stopped = self->isStop_;
      categories = self->ScanFileType_;
    }
    auto proxy = RemoteObjectProxy(connection);
    proxy->DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
        path, readBlock, scanBlock, FamilyText(categories, self->CurrentSettings().scanOtherType),
        static_cast<uint64_t>(start),
        static_cast<uint64_t>(offset), static_cast<uint64_t>(end));
    if (paused) proxy->ScanPause();
    if (stopped) proxy->ScanStop();
  });
}

// ---- control

void NSScanDataManager::setIsPause(bool v) {
  std::shared_ptr<NSXPCConnection> connection;
  {
    std::lock_guard<std::mutex> g(lock_);
    isPause_ = v;
  }
  connection = client_->Connection();
  if (!connection) return;
  auto proxy = RemoteObjectProxy(connection);
  if (v)
    proxy->ScanPause();
  else
    proxy->ResumeScan();
}

// Calls the complete handler with no error on every call, setIsStop(false) included, so ClearData
// reports a completion too.
void NSScanDataManager::setIsStop(bool v) {
  std::shared_ptr<NSXPCConnection> connection;
  CompleteHandler complete;
  {
    std::lock_guard<std::mutex> g(lock_);
    isStop_ = v;
    complete = handlerScanComplete_;
  }
  connection = client_->Connection();
  if (connection && v) RemoteObjectProxy(connection)->ScanStop();
  if (complete) complete(std::nullopt);
}

void NSScanDataManager::ClearData() {
  // Closes the service first, then resets the offset, stop, pause, completion and error. The file
  // list, the count and the trees are left as they are.
  client_->Close();
  {
    std::lock_guard<std::mutex> g(lock_);
    OffsetPoint_ = 0;
  }
  setIsStop(false);
  setIsPause(false);
  std::lock_guard<std::mutex> g(lock_);
  isComplete_ = false;
  ScanErrInfo_.reset();
}

// ---- service death

// The client has forgotten the connection and stopped polling.
void NSScanDataManager::OnInterrupted() {
  CompleteHandler complete;
  bool deep;
  {
    // isComplete_ is set under the lock before the handler runs, so a second interruption of a
    // finished file-system scan returns here.
    std::lock_guard<std::mutex> g(lock_);
    // A scan that already reported its end does not end a second time, and
    // a finished deep scan is not started again.
    if (isComplete_) return;
    deep = EScanMode_ == zk::scan::kDeepScan;
    if (!deep) {
      isComplete_ = true;
      complete = handlerScanComplete_;
    }
  }
  // A deep scan restarts from the OffsetPoint_ stored by the last poll; ResumeScan reads it again
  // under the lock.
  if (deep) return ResumeScan();
  if (complete) complete(std::nullopt);
}

// ---- polling

void NSScanDataManager::ScanningCommunicationTimerEvent() {
  // Each poll sends four requests on one proxy: state, progress, deep files and deleted files.
  // Every reply first checks that its connection is still current, so replies from a replaced
  // service change nothing.
  auto connection = connectionToService();
  if (!connection) return;
  auto self = shared_from_this();
  auto proxy = RemoteObjectProxy(connection);
  proxy->handlerScanState([self, connection](bool finished, const std::optional<std::string>& error) {
    if (!self->IsCurrent(connection)) return;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->ScanErrInfo_ = error;
      self->isComplete_ = finished;
    }
    ServiceClient::OnMain([self, connection] {
      CompleteHandler complete;
      std::optional<std::string> error;
      {
        std::lock_guard<std::mutex> g(self->lock_);
        // Re-checked on the main thread: the handler runs only if the scan is still complete, the
        // connection still current and StopPolling answers true.
        if (!self->isComplete_ || !self->IsCurrent(connection) || !self->client_->StopPolling()) return;
        complete = self->handlerScanComplete_;
        error = self->ScanErrInfo_;
      }
      if (complete) complete(error);
    });
  });
  // A position is taken (as the offset a restart goes on from, and told to
  // the page, which records it) only once the file replies of its poll are
  // in: they carry every hit before it. A service that dies in between
  // leaves the position of the poll before, so no hit is lost.
  // The bar shows how far the scan has read (ahead of the position while
  // one long walk reads on).
  struct Told {
    bool set = false;
    int64_t current = 0, total = 0, read = 0;
  };
  // Shared between the progress reply and the deleted-file reply of the same poll. The deep-file
  // reply does not use it, so OffsetPoint_ is updated here only for deleted-file batches.
  auto told = std::make_shared<Told>();
  proxy->ScanProgress([told](int64_t current, int64_t total, int64_t read) { *told = {true, current, total, read}; });
  proxy->handlerScanDeepFile([self, connection](const std::optional<std::string>& text) {
    if (!self->IsCurrent(connection)) return;
    // Each record goes through ScanDeepFileData, which numbers it and adds it to the list and
    // trees before the single refresh for the batch.
    for (const auto& record : zk::scan::ReadDeepScanFileBatch(text.value_or(""))) self->ScanDeepFileData(record);
    RefreshHandler refresh;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      refresh = self->handlerScanRefresh_;
    }
    if (refresh) refresh();
  });
  proxy->handlerScanDeleteFile([self, connection, told](const std::optional<std::string>& text) {
    if (!self->IsCurrent(connection)) return;
    for (const auto& record : zk::scan::ReadDeletedFileBatch(text.value_or(""))) self->ScanDeleteFileData(record);
    RefreshHandler refresh;
    ProgressHandler progress;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      refresh = self->handlerScanRefresh_;
      // The offset is taken only if this poll's progress reply has arrived by the time the file
      // reply is handled.
      if (told->set) self->OffsetPoint_ = told->current;
      progress = self->handlerScanProgress_;
    }
    if (refresh) refresh();
    if (!told->set || !progress) return;
    const int64_t current = told->current, total = told->total, read = told->read;
    // Percent is read over total: read 250 of total 1000 gives 25.0, and a total of 0 gives 0
    // rather than a division by zero.
    const float percent = total != 0 ? static_cast<float>(static_cast<double>(read) / static_cast<double>(total) * 100.0) : 0.0f;
    progress(current, total, percent, 100.0f);
  });
}

// ---- records

void NSScanDataManager::AcceptItem(const std::shared_ptr<NSFileData>& item) {
  FileHandler info;
  {
    std::lock_guard<std::mutex> g(lock_);
    AllScanFileList_.push_back(item);
    info = handlerScanFileInfo_;
  }
  AddTypeList(item);
  AddTimeList(item);
  AddPathList(item);
  if (info) info(item);
}

// Filtering applies only when ScanFileSuffix_ is set. A record passes if its lowercase extension
// was chosen, or if "OTHER" was chosen and the extension belongs to no unchosen category. Rejected
// records neither count nor reach the trees.
void NSScanDataManager::ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& record) {
  if (!record) return;
  bool formatted = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ScanFileSuffix_) {
      const std::string ext = LowerExtensionWithDot(record->FileName());
      const bool chosen = Contains(*ScanFileSuffix_, ext);
      const bool other = Contains(ScanFileType_, "OTHER") && !Contains(ScanFileSuffixFilter_, ext);
      if (!chosen && !other) return;
    }
    // Every accepted file counts, so a deleted-file or formatted scan does
    // not report an empty result.
    ++AllFileNum_;
    formatted = EScanMode_ == zk::scan::kFormattedScan;
  }
  // A formatted scan's hit carries its own mode, so that every reader of its
  // bytes (previews, the service, the recover button) copies it the same way.
  AcceptItem(formatted ? NSFileData::CreateForm(record) : NSFileData::CreateDelete(record));
}

// Deep hits are not filtered by extension. Each goes under "/<all-files folder>/<ext>", and its
// number is the incremented count taken under the lock, so every hit gets a distinct number: the
// third hit, with extension "png", is named from CreateFileName(".png", 3).
void NSScanDataManager::ScanDeepFileData(const std::shared_ptr<NSDeepScanFileModel>& record) {
  if (!record) return;
  const std::string ext = record->Extname();
  const std::string path = "/" + CurrentSettings().allFilesFolder + "/" + ext;
  int64_t number;
  {
    std::lock_guard<std::mutex> g(lock_);
    number = ++AllFileNum_;
  }
  auto item = NSFileData::CreateDeep(record, path);
  item->setFileName(NSString_MyExtensions::CreateFileName("." + ext, number));
  AcceptItem(item);
}

// The root and the trees pointer are copied under lock_, and the tree is updated after the lock is
// released. An unset RootDir_ is passed as "".
void NSScanDataManager::AddPathList(const std::shared_ptr<NSFileData>& item) {
  std::string root;
  std::shared_ptr<FoundFileTrees> trees;
  {
    std::lock_guard<std::mutex> g(lock_);
    root = RootDir_.value_or("");
    trees = trees_;
  }
  trees->AddPathList(item, root);
}
