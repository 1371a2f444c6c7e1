// The one recovery capability: every road that copies found files out of
// the scanned device (the recovery window, a preview's save, the bench)
// goes through it, so every road gets the same rules.
//
// - Destination checks: a folder on the scanned disk itself, on an NTFS
//   volume (not writable here), without a known volume or with too little
//   free space is answered with the reason.
// - Folder layouts, clean names and free names (RecoveryNames.h): names
//   are picked one at a time for the whole run, so two files of one run
//   never get the same name, and nothing already in the destination is
//   replaced.
// - The copy: a small pool of copiers, each copying whole files side by
//   side through the file system's recoverer or as a deep-scan byte range,
//   and flushing its files in batches with one sync of the target file
//   system. Each file is written under a temporary name, and named only
//   once its bytes are on the medium; a file that failed is removed.
// - Progress and each file's result, with the reason of a failure: a full
//   disk, a source that could not be read, a name the destination refused,
//   a write that failed otherwise, or a stop (before the file began, or
//   in its middle: the file being written is then dropped, never named).
// - A file saved although the scan's own estimate says part of its space
//   is now used by other files is marked as possibly damaged (and logged).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "recovery/NSFileRecoveryManager.h"
#include "recovery/SavedFile.h"

class NSDiskModel;
class NSFileData;

namespace zk::recovery {


// The files of a run by their end. saved counts every file written, the
// possibly damaged ones (damaged) among them.
struct RecoveryCounts {
  int64_t saved = 0, damaged = 0, diskFull = 0, unreadable = 0, nameRefused = 0, notWritten = 0, stopped = 0;
  int64_t Failed() const { return diskFull + unreadable + nameRefused + notWritten; }
  int64_t Ended() const { return saved + Failed() + stopped; }
  void Add(SaveFailure f);
  void Add(const SavedFile& f);
};

// Why a destination folder is refused; Ok when it may be used.
enum class DestinationCheck { Ok, NoVolume, ScannedDisk, NotWritable, LowSpace };
// volume: the volume that holds the folder (null when none is known);
// scanned: the disk the files are read from; wanted: bytes to be written.
DestinationCheck CheckDestination(const std::shared_ptr<NSDiskModel>& volume,
                                  const std::shared_ptr<NSDiskModel>& scanned, uint64_t wanted);
// True when the destination volume lies on the scanned disk (the same
// volume, mount point or whole disk).
bool IsOnScannedDisk(const NSDiskModel& destination, const NSDiskModel& scanned);

// The four texts of a disk record that a copy needs.
RecoveryDiskInfo DiskInfoOf(const std::shared_ptr<NSDiskModel>& disk);

// How a run copies.
struct RecoveryOptions {
  unsigned threads = 0;  // 0: four copiers, or fewer for a small selection
  bool batch = true;     // flush in batches (else each file alone)
  std::size_t batchFiles = 0;  // files a batch holds at most; 0: as many as the descriptors allow
};

class FileRecovery {
 public:
  struct Item {
    std::shared_ptr<NSDeepScanFileModel> deep;
    std::shared_ptr<NSDeletedFileModel> deleted;
    std::string name;       // the found name
    std::string foundPath;  // the found folder path (layout 0)
    int64_t scanMode = 0;
    uint64_t size = 0;  // the found size (what progress counts)
  };
  static Item ItemOf(const NSFileData& file);
  // True when the scan's estimate of a file says part of its space is in
  // use by other files: a deleted-file hit whose recoverable share is known
  // and below 99 (99 marks a file whose clusters are all free but whose
  // start could not be told for sure; a deep-scan hit or a file stored
  // whole has no estimate).
  static bool MayBeDamaged(const Item& item);

  struct Events {
    // A file begins; from the copier that copies it.
    std::function<void(std::size_t index, const std::string& path)> started;
    // Bytes of a file in progress: its start, its end and each piece in
    // between; from the copier that copies it, without the event lock
    // (several copiers may report at once): it must cost little.
    std::function<void(std::size_t index, uint64_t total, uint64_t done)> progress;
    // A file's end, once (for a batched file: once its batch is flushed).
    std::function<void(std::size_t index, const SavedFile& result)> done;
  };

  static constexpr unsigned kThreads = 4;
  static constexpr std::size_t kBatchFiles = 8192;
  static constexpr uint64_t kBatchBytes = 256u << 20;
  // A copier flushes the files it holds before it begins a file of at least
  // this size, so that they are not kept waiting (unreported) behind it.
  static constexpr uint64_t kFlushBeforeBytes = 4u << 20;
  using Options = RecoveryOptions;

  // Copies the items into destination in the layout; started and done are
  // called one at a time. Returns once every file ended; once *stop is true the
  // files not begun end as Stopped, and so do the files being written (their
  // next write is refused and their temporary file removed).
  static RecoveryCounts Run(const std::vector<Item>& items, const std::string& destination, int64_t layout,
                            const RecoveryDiskInfo& disk, const Events& events,
                            const std::atomic<bool>* stop = nullptr, Options options = {});

  // One file into folder under its clean (or first free) name, flushed
  // alone; on the calling thread.
  static SavedFile SaveOne(const Item& item, const std::string& folder, const RecoveryDiskInfo& disk,
                           const std::function<void(uint64_t total, uint64_t done)>& progress = nullptr);

  // The target of a file in a layout, folders made: the first free name
  // that taken does not hold either (taken may be null); from as in
  // FreePath. Folders in made (when given) are taken as made already, and
  // the folders made are added to it. Without onDisk, names are not looked
  // up in the destination (the caller does that).
  static std::string TargetPath(const Item& item, const std::string& destination, int64_t layout,
                                const std::function<bool(const std::string&)>& taken = nullptr,
                                std::function<unsigned*(const std::string& folderAndName)> from = nullptr,
                                std::unordered_set<std::string>* made = nullptr, bool onDisk = true);
};

// Runs work on count threads, the calling thread one of them, and waits for
// all. When no more threads can be started, fewer do the work.
void RunOnThreads(unsigned count, const std::function<void()>& work);

}  // namespace zk::recovery
