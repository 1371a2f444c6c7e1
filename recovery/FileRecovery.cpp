#include "recovery/FileRecovery.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "disk/NSDiskModel.h"
#include "platform/foundation/Log.h"
#include "recovery/FlushBatch.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/VolumeKindTable.h"
#include "scan/NSFileData.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"

namespace zk::recovery {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The copy of one file to path on this thread, with its copier's own
// recoverers; the engine's answer (nullopt: written).
std::optional<std::string> Copy(const FileRecovery::Item& item, const std::string& path, const RecoveryDiskInfo& disk,
                                VolumeFamily family, const DeletedFileRecoverers& recoverers,
                                NSDeepFileRecovery& deep, const std::function<void(uint64_t, uint64_t)>& progress) {
  // A copy that never answers counts as failed.
  std::optional<std::string> result = std::string(kReadFailed);
  auto done = [&result](const std::optional<std::string>& text) { result = text; };
  try {
    if (item.deep) {
      deep.SaveDeepFileNow(item.deep, path, progress, done);
    } else if (item.deleted && family != VolumeFamily::None) {
      RecoverDeletedFile(recoverers, family, item.deleted, disk.DAMediaBSDName, disk.RootDir,
                         static_cast<uint64_t>(item.scanMode), path, progress, done);
    } else {
      result = std::string(kNoRecoveryInfo);
    }
  } catch (const std::exception& e) {
    NSLog("【日志】[恢复数据] 复制异常结束: %s", e.what());
    result = std::string(kReadFailed);
  }
  return result;
}

}  // namespace

void RecoveryCounts::Add(SaveFailure f) {
  switch (f) {
    case SaveFailure::None: ++saved; break;
    case SaveFailure::DiskFull: ++diskFull; break;
    case SaveFailure::Unreadable: ++unreadable; break;
    case SaveFailure::NameRefused: ++nameRefused; break;
    case SaveFailure::NotWritten: ++notWritten; break;
    case SaveFailure::Stopped: ++stopped; break;
  }
}

void RecoveryCounts::Add(const SavedFile& f) {
  Add(f.failure);
  if (f.ok() && f.damaged) ++damaged;
}

bool FileRecovery::MayBeDamaged(const Item& item) {
  if (item.deep || !item.deleted) return false;
  const int64_t percent = item.deleted->PerRecoverSuccess();
  return percent >= 0 && percent < 99;
}

bool IsOnScannedDisk(const NSDiskModel& destination, const NSDiskModel& scanned) {
  const std::string dBsd = destination.DAMediaBSDName().value_or("");
  const std::string sBsd = scanned.DAMediaBSDName().value_or("");
  if (!sBsd.empty() && dBsd == sBsd) return true;
  const auto dMount = destination.DAVolumePath(), sMount = scanned.DAVolumePath();
  if (dMount && sMount && !sMount->empty() && *dMount == *sMount) return true;
  // The whole disk of the scanned record: its own name when it is a whole
  // disk.
  std::string sWhole = scanned.WholeBSDName().value_or("");
  if (sWhole.empty() && !scanned.DAVolumeKind()) sWhole = sBsd;
  const std::string dWhole = destination.WholeBSDName().value_or(dBsd);
  return !sWhole.empty() && dWhole == sWhole;
}

DestinationCheck CheckDestination(const std::shared_ptr<NSDiskModel>& volume,
                                  const std::shared_ptr<NSDiskModel>& scanned, uint64_t wanted) {
  if (!volume) return DestinationCheck::NoVolume;
  if (scanned && IsOnScannedDisk(*volume, *scanned)) return DestinationCheck::ScannedDisk;
  if (Upper(volume->DAVolumeKind().value_or("")) == "NTFS") return DestinationCheck::NotWritable;
  const auto free = volume->MediaFreeSize();
  if (!free || *free <= wanted) return DestinationCheck::LowSpace;
  return DestinationCheck::Ok;
}

RecoveryDiskInfo DiskInfoOf(const std::shared_ptr<NSDiskModel>& disk) {
  RecoveryDiskInfo info;
  if (disk)
    info = {disk->DAMediaBSDName().value_or(""), disk->GetRootDir(), disk->DAVolumeKind().value_or(""),
            disk->DAVolumeType().value_or("")};
  return info;
}

FileRecovery::Item FileRecovery::ItemOf(const NSFileData& file) {
  Item item;
  item.deep = file.DeepScanFile();
  item.deleted = file.DeletedFile();
  item.name = file.FileName();
  item.foundPath = file.FilePath();
  item.scanMode = file.ScanMode();
  item.size = file.FileSize();
  return item;
}

std::string FileRecovery::TargetPath(const Item& item, const std::string& destination, int64_t layout,
                                     const std::function<bool(const std::string&)>& taken,
                                     std::function<unsigned*(const std::string&)> from,
                                     std::unordered_set<std::string>* made, bool onDisk) {
  std::string folder = destination;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string category =
      layout == kLayoutByType ? LocalizedText(NSString_MyExtensions::VerifyFileType(item.name)) : std::string();
  for (const std::string& c : LayoutFolders(layout, item.foundPath, item.name, category)) {
    folder += "/" + c;
    if (made && made->count(folder)) continue;
    // A folder that cannot be made fails the file when it is created.
    if (MakeFolder(folder) && made) made->insert(folder);
  }
  const std::string name = CleanName(item.name);
  return FreePath(
      folder, name, [&taken, onDisk](const std::string& p) { return (taken && taken(p)) || (onDisk && PathExists(p)); },
      from ? from(folder + "/" + name) : nullptr);
}

SavedFile FileRecovery::SaveOne(const Item& item, const std::string& folder, const RecoveryDiskInfo& disk,
                                const std::function<void(uint64_t, uint64_t)>& progress) {
  SavedFile out;
  out.path = TargetPath(item, folder, kLayoutFlat);
  TargetReport report;
  NSDeepFileRecovery deep;
  const std::optional<std::string> text =
      Copy(item, out.path, disk, VolumeFamilyOf(disk.DAVolumeKind, disk.DAVolumeType), AllRecoverers(), deep,
           progress);
  out.failure = out.path.empty() ? SaveFailure::NameRefused : Classify(text, &report);
  if (out.ok()) {
    if (!report.path.empty()) out.path = report.path;
    out.damaged = MayBeDamaged(item);
  } else {
    out.text = text.value_or("");
  }
  return out;
}

RecoveryCounts FileRecovery::Run(const std::vector<Item>& items, const std::string& destination, int64_t layout,
                                 const RecoveryDiskInfo& disk, const Events& events, const std::atomic<bool>* stop,
                                 Options options) {
  RecoveryCounts counts;
  if (items.empty()) return counts;
  unsigned threads = options.threads == 0 ? kThreads : options.threads;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, items.size()));
  const VolumeFamily family = VolumeFamilyOf(disk.DAVolumeKind, disk.DAVolumeType);

  // Events and counts, one at a time.
  std::mutex eventLock;
  auto report = [&](std::size_t index, const SavedFile& result) {
    std::lock_guard<std::mutex> g(eventLock);
    counts.Add(result);
    if (!result.ok() && result.failure != SaveFailure::Stopped)
      zk::LogLine(zk::Format("%@ [%@]", LogText(result), result.path));
    if (result.ok() && result.damaged)
      zk::LogLine(zk::Format("%@ [%lld%%] [%@]", kMayBeDamaged, items[index].deleted->PerRecoverSuccess(), result.path));
    if (events.done) events.done(index, result);
  };
  // Names are picked one at a time: a name handed out is taken for the rest
  // of the run even before its file is there.
  std::mutex nameLock;
  std::unordered_set<std::string> handedOut;
  std::unordered_map<std::string, unsigned> nextNumber;
  std::unordered_set<std::string> madeFolders;
  // The destination is looked up outside the lock: a name found taken
  // there stays handed out and the next is picked.
  auto target = [&](const Item& item) {
    for (;;) {
      std::string path;
      {
        std::lock_guard<std::mutex> g(nameLock);
        path = TargetPath(
            item, destination, layout, [&](const std::string& p) { return handedOut.count(p) > 0; },
            [&](const std::string& key) { return &nextNumber[key]; }, &madeFolders, false);
        if (path.empty()) return path;
        handedOut.insert(path);
      }
      if (!PathExists(path)) return path;
    }
  };

  // Each copier flushes its files in batches: bounded by the descriptors
  // held open (the pool shares the process's limit) and by the bytes not yet
  // flushed. A file is reported only once its batch says it is on the medium.
  // Each sync of the target file system also writes back whatever else is
  // waiting there, so few large batches cost far less than many small
  // ones: the process may hold as many descriptors as its hard limit lets
  // it.
  std::size_t batchFiles = kBatchFiles;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1u << 16);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur != 0)
    batchFiles = std::clamp<std::size_t>(limit.rlim_cur / 2 / threads, 1, kBatchFiles);
  if (options.batchFiles) batchFiles = std::min(batchFiles, options.batchFiles);
  std::atomic<std::size_t> next{0};
  auto copier = [&] {
    // Recoverers of this thread's own: no state is shared between copies.
    const DeletedFileRecoverers recoverers = AllRecoverers();
    NSDeepFileRecovery deep;
    struct Pending {
      std::size_t index;
      SavedFile result;
      std::optional<std::size_t> slot;  // its place in the batch, when held there
    };
    std::vector<Pending> pending;
    // A stop refuses the next write of the file being copied.
    RecoveryTarget::ScopedStop stopScope(stop);
    std::optional<FlushBatch> batch;
    if (options.batch) batch.emplace();
    auto flush = [&] {
      std::vector<FlushBatch::Flushed> flushed;
      if (batch) flushed = batch->FlushFiles();
      for (Pending& p : pending) {
        if (p.slot) {
          if (*p.slot < flushed.size() && flushed[*p.slot].written) {
            p.result.path = flushed[*p.slot].path;
          } else {
            p.result.damaged = false;
            const int e = *p.slot < flushed.size() ? flushed[*p.slot].error : EIO;
            p.result.failure = FailureOfError(e, *p.slot < flushed.size() && flushed[*p.slot].naming);
            p.result.text = kReadFailed;
          }
        }
        report(p.index, p.result);
      }
      pending.clear();
    };
    for (std::size_t i = next++; i < items.size(); i = next++) {
      const Item& item = items[i];
      SavedFile result;
      if (stop && *stop) {
        result.failure = SaveFailure::Stopped;
        result.text = kStopped;
        report(i, result);
        continue;
      }
      if (batch && batch->Size() > 0 && item.size >= kFlushBeforeBytes) flush();
      result.path = target(item);
      if (events.started) {
        std::lock_guard<std::mutex> g(eventLock);
        events.started(i, result.path);
      }
      // Progress goes from the copier itself without the event lock, so
      // that copiers never queue for each other's progress.
      std::function<void(uint64_t, uint64_t)> progress;
      if (events.progress) progress = [&, i](uint64_t total, uint64_t done) { events.progress(i, total, done); };
      const std::size_t before = batch ? batch->Size() : 0;
      TargetReport seen;
      std::optional<std::string> text;
      if (result.path.empty())
        text = std::string(kOpenFailed);
      else
        text = Copy(item, result.path, disk, family, recoverers, deep, progress);
      result.failure = result.path.empty() ? SaveFailure::NameRefused : Classify(text, &seen);
      if (!result.ok()) result.text = text.value_or(kReadFailed);
      else if (!seen.path.empty()) result.path = seen.path;
      result.damaged = result.ok() && MayBeDamaged(item);
      const bool held = batch && batch->Size() > before;
      pending.push_back({i, result, held ? std::optional<std::size_t>(before) : std::nullopt});
      if (!batch || batch->Size() >= batchFiles || batch->Bytes() >= kBatchBytes) flush();
    }
    flush();
  };
  RunOnThreads(threads, copier);
  return counts;
}

void RunOnThreads(unsigned count, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < count; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace zk::recovery
