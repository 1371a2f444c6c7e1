// The one shared object behind the found-file browser's list and thumbnail
// grid: which tree node is shown, that node's files, the shown list after
// search, size filter, time filter and sort, what is ticked for recovery over
// all nodes with its count and byte total, and the files that still arrive
// for the shown node while a scan runs (merged in batches by a one-shot
// 3-second timer on the main run loop).
//
// The views of the browser subscribe to it: every change of the ticks, of
// the shown list and of its search, filters and sort is announced to each
// subscriber, so no view has to tell another one what it changed.
//
// Passes run on global queues, ticking on the main thread, new files arrive
// on the scan service's reply queue: every list and code is guarded by the
// manager's lock, readers get snapshots, and the browser's blocks are called
// with the lock released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scan/OrderedFileSet.h"

class NSFileData;
class NSTreeListNode;
class NSFileTypeNode;
class NSFilePathNode;
class NSFileTimeNode;
class NSTimer;

class NSPreViewFileListManager : public std::enable_shared_from_this<NSPreViewFileListManager> {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using SelectInfoHandler = std::function<void(uint64_t count, int64_t bytes)>;

  // One change, announced after it is made, with the lock released, on the
  // thread that made it: ticks and the merge of new files come on the main
  // thread, passes on whatever thread runs them.
  struct Change {
    enum Kind {
      // The ticks of `files` changed (of every file, ticked or not, when
      // `everyFile` is set).
      kTicks,
      // A pass, a node or a clear replaced the shown list.
      kShownReplaced,
      // `files` joined the end of the shown list.
      kShownAppended,
      // The search text, a filter or the sort changed; the pass it asked
      // for is announced on its own.
      kSortFilter,
    };
    Kind kind;
    const FileList& files;
    bool everyFile;
    // The shown list's version once the change is made.
    uint64_t version;
  };
  using Observer = std::function<void(const Change& change)>;

  // Seconds between the first new file of a batch and its merge.
  static constexpr double kMergeDelay = 3.0;

  // Size filter codes (handed in by the filter dialog).
  enum : int64_t {
    kSizeAll = 0,
    kSizeUpTo1MB = 2,
    kSize1MBTo100MB = 3,
    kSize100MBTo500MB = 4,
    kSize500MBTo1GB = 5,
    kSize1GBTo2GB = 6,
    kSize2GBTo3GB = 7,
    kSize3GBTo5GB = 8,
    kSizeAbove5GB = 9,
  };
  // The size code of a choice of the filter dialog ("< 1MB" 2 ... "3GB ~ 5GB"
  // 8, "> 5GB" 9); any other choice means every size (0).
  static int64_t SizeFilterCode(std::string_view choice);

  // Sort codes (handed in by the column headers).
  enum : int64_t {
    kSortNone = 0,
    kSortNameAscending = 1,
    kSortNameDescending = 2,
    kSortSizeAscending = 3,
    kSortSizeDescending = 4,
    kSortSuffixAscending = 5,
    kSortSuffixDescending = 6,
    kSortPathAscending = 7,
    kSortPathDescending = 8,
    kSortTimeNewestFirst = 9,
    kSortTimeOldestFirst = 10,
  };

  static std::shared_ptr<NSPreViewFileListManager> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  NSPreViewFileListManager() = default;
  ~NSPreViewFileListManager();
  NSPreViewFileListManager(const NSPreViewFileListManager&) = delete;
  NSPreViewFileListManager& operator=(const NSPreViewFileListManager&) = delete;

  // --- state (snapshots) ---
  FileList AllSelectFileList() const;
  // How many files are ticked, without copying them.
  size_t SelectFileCount() const;
  FileList PreViewFileList() const;
  FileList PreViewSelectFileList() const;
  FileList FilterPreViewFileList() const;
  // The shown list with the version it had when copied: a copy made on
  // another thread is still the shown list while the version is current.
  FileList FilterPreViewFileList(uint64_t* version) const;
  uint64_t FilterPreViewFileListVersion() const;
  // The length of the shown list, without copying it.
  size_t FilterPreViewFileListCount() const;
  FileList NewPreViewFileBuff() const;
  int64_t SelectFileSize() const;
  int64_t eSort() const;
  int64_t eFilterSize() const;
  int64_t eFilterTime() const;
  std::string SearchStr() const;
  std::shared_ptr<NSFileTypeNode> SelectTypeNode() const;
  std::shared_ptr<NSFilePathNode> SelectPathNode() const;
  std::shared_ptr<NSFileTimeNode> SelectTimeNode() const;
  std::shared_ptr<NSTimer> PreViewFileBuffTime() const;
  bool isFilter() const { return runningPasses_.load() > 0; }
  bool isAddNewFile() const { return isAddNewFile_.load(); }

  void setHandlerUpdateSelectInfo(SelectInfoHandler handler);
  // Announces every later change to `observer`, in the order of
  // subscription, until the returned token is let go.
  [[nodiscard]] std::shared_ptr<void> Subscribe(Observer observer);

  // --- node and list ---
  // Shows the node (nil keeps the shown list but stops following new files).
  void SetSelectTypeNode(const std::shared_ptr<NSFileTypeNode>& node);
  void SetSelectPathNode(const std::shared_ptr<NSFilePathNode>& node);
  void SetSelectTimeNode(const std::shared_ptr<NSFileTimeNode>& node);
  void SetPreViewFileList(FileList files);
  void FilterPreViewSelectFileList();
  // Recomputes the shown list: search, size filter, time filter, sort.
  void Filter();
  void SetSearch(const std::string& text);
  void SetFilter_FilterTime(int64_t sizeCode, int64_t timeCode);
  void setESort(int64_t code);
  void setEFilterSize(int64_t code);
  void setEFilterTime(int64_t code);

  // The pass steps; each returns a new list.
  FileList SearchFile_Str(const FileList& files, const std::string& text) const;
  FileList FilterSize_eFilterSize(const FileList& files, int64_t code) const;
  FileList FilterTime_eFilterTime(const FileList& files, int64_t code) const;
  FileList Sort_SortType(const FileList& files, int64_t code) const;

  // Drops the shown node, its lists, the ticks, the search, the filters and
  // the sort, and announces each (the handlers and subscribers stay).
  void ClearData();

  // --- ticking (each reports the count and byte total when done) ---
  void AddSelectFileList(const FileList& files);
  void RemoveSelectFileList(const FileList& files);
  void AddSelectFile(const std::shared_ptr<NSFileData>& file);
  void RemoveSelectFile(const std::shared_ptr<NSFileData>& file);
  // Tick, or untick, every shown file (the list header's box).
  void AllSelectPreViewFile();
  void AllNoSelectPreViewFile();

  // --- byte total (report nothing) ---
  void AddSelectNodeFileSize_NodeFileSize(const FileList& files, int64_t nodeFileSize);
  void RemoveSelectNodeFileSize(int64_t nodeFileSize);
  void AddSelectFileSize(const std::shared_ptr<NSFileData>& file);
  void RemoveSelectFileSize(const std::shared_ptr<NSFileData>& file);

  // --- queries ---
  // 0 none (or nothing ticked at all), 1 all, -1 some of the files ticked.
  int32_t CheckTreeSelectState(const FileList& files) const;
  bool CheckPreViewFileSelectState(const std::shared_ptr<NSFileData>& file) const;
  // Of the shown files: 0 none ticked, 1 every one ticked, -1 some.
  int32_t isAllSelectPreViewFile() const;

  // --- new files of the shown node ---
  // Waits (at most 3 seconds) for a pending merge.
  void CheckNewPreViewFileBuff();
  // Follows the node's new files.
  void AddNewPreViewFileBuff(const std::shared_ptr<NSTreeListNode>& node);
  // The merge (run by the timer on the main thread).
  void NewPreViewFileNotice();

  // The byte count a file adds to the total (signed reading of its size).
  static int64_t SelectSize(const std::shared_ptr<NSFileData>& file);

 private:
  struct Report {
    uint64_t count;
    int64_t bytes;
  };
  using Reports = std::vector<Report>;
  struct Subscription {
    Observer observer;
  };

  void Announce(Change::Kind kind, const FileList& files, bool everyFile = false) const;
  // Runs the pass a change asked for, releases the lock and announces what
  // changed.
  void PassAndAnnounce(std::unique_lock<std::mutex>& lock, FileList* taken, bool sortFilter);

  void SetSelectNode(const std::shared_ptr<NSTreeListNode>& node, int which);
  void DropResults();
  void DropNodesLocked();
  void FilterPreViewSelectFileListLocked();
  // Runs a filter and sort pass over the shown node's files (a copy made
  // by the caller when `taken` is given) and publishes it; answers whether
  // its result is the shown list now.
  bool FilterLocked(std::unique_lock<std::mutex>& lock, FileList* taken = nullptr);
  bool FilterActiveLocked() const;
  void AddSelectFileLocked(const std::shared_ptr<NSFileData>& file, Reports& reports);
  void RemoveSelectFileLocked(const std::shared_ptr<NSFileData>& file, Reports& reports);
  void ReportLocked(Reports& reports) const;
  void Deliver(const Reports& reports) const;
  // Follows a node's new files for the selection with this ticket.
  std::function<void(const std::shared_ptr<NSFileData>&)> NewFileHandler(const NSTreeListNode* node,
                                                                         uint64_t selection);
  const NSTreeListNode* ShownNodeLocked() const;
  void OnNewFile(const std::shared_ptr<NSFileData>& file, const NSTreeListNode* node, uint64_t selection);
  void StartMergeTimerLocked();

  mutable std::mutex lock_;
  // Held by a node selection throughout (never by the main thread's reads).
  std::mutex selectLock_;
  OrderedFileSet AllSelectFileList_;
  FileList PreViewFileList_;
  OrderedFileSet PreViewSelectFileList_;
  FileList FilterPreViewFileList_;
  int64_t SelectFileSize_ = 0;
  int64_t eSort_ = 0;
  int64_t eFilterSize_ = 0;
  int64_t eFilterTime_ = 0;
  std::string SearchStr_;
  std::shared_ptr<NSFileTypeNode> SelectTypeNode_;
  std::shared_ptr<NSFilePathNode> SelectPathNode_;
  std::shared_ptr<NSFileTimeNode> SelectTimeNode_;
  FileList NewPreViewFileBuff_;
  std::shared_ptr<NSTimer> PreViewFileBuffTime_;
  SelectInfoHandler handlerUpdateSelectInfo_;
  mutable std::mutex observersLock_;
  std::vector<std::weak_ptr<Subscription>> observers_;

  // Passes in flight (the "filter pass runs" flag), the newest pass whose
  // result was published, and a counter that ClearData moves on so that a
  // pass started before it publishes nothing.
  std::atomic<int> runningPasses_{0};
  uint64_t passTicket_ = 0;
  uint64_t publishedTicket_ = 0;
  uint64_t generation_ = 0;
  // The newest node selection, and a counter that moves on at every change
  // of the shown list.
  uint64_t selectionTicket_ = 0;
  uint64_t shownVersion_ = 0;
  std::atomic<bool> isAddNewFile_{false};
};
