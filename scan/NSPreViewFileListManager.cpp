/*
 * Holds the preview page's state for one selected tree node: the node's files, the list the views
 * show after search, size filter, time filter and sort, the ticked files with their byte total,
 * and the ticked files that lie within the node. Selecting a node copies its files and installs a
 * follower that buffers files filed later, and a one-shot main-run-loop timer merges that buffer.
 * Each filter or sort change runs a pass outside lock_ that publishes only if it is the latest and
 * no DropResults came in between. Observers and the select-info handler are called after lock_ is
 * released.
 */
#include "scan/NSPreViewFileListManager.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <unordered_set>

#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/NSThread.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/foundation/Text.h"
#include "scan/NSFileData.h"
#include "scan/NSFilePathNode.h"
#include "scan/NSFileTimeNode.h"
#include "scan/NSFileTypeNode.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// gSharedLock guards the slot returned by SharedSlot. The slot is a function-local static, built
// on first use.
std::mutex gSharedLock;
std::shared_ptr<NSPreViewFileListManager>& SharedSlot() {
  static std::shared_ptr<NSPreViewFileListManager> shared;
  return shared;
}

// Adds through uint64_t so that overflow wraps instead of being undefined for signed values:
// INT64_MAX + 1 gives INT64_MIN.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Subtracts through uint64_t with the same wrapping: 0 - INT64_MIN gives INT64_MIN.
int64_t WrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Passed as SetSelectNode's which. Any value other than kTypeSlot or kPathSlot selects the time
// slot.
enum NodeSlot { kTypeSlot, kPathSlot, kTimeSlot };

// The empty file list carried by notices that name no particular files.
const NSPreViewFileListManager::FileList kNoFiles;

}  // namespace

// Creates the shared manager on first use. After resetSharedInstance, the next call builds a new
// one, while holders of the old pointer keep that one alive.
std::shared_ptr<NSPreViewFileListManager> NSPreViewFileListManager::shareInstance() {
  std::lock_guard<std::mutex> g(gSharedLock);
  auto& shared = SharedSlot();
  if (!shared) shared = std::make_shared<NSPreViewFileListManager>();
  return shared;
}

void NSPreViewFileListManager::resetSharedInstance() {
  std::lock_guard<std::mutex> g(gSharedLock);
  SharedSlot().reset();
}

// Stops a pending merge. The timer's block holds only a weak pointer, so it could not reach this
// object anyway.
NSPreViewFileListManager::~NSPreViewFileListManager() {
  if (PreViewFileBuffTime_) PreViewFileBuffTime_->invalidate();
}

// --- state -------------------------------------------------------------------

size_t NSPreViewFileListManager::SelectFileCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return AllSelectFileList_.size();
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::AllSelectFileList() const {
  std::lock_guard<std::mutex> g(lock_);
  return AllSelectFileList_.items();
}

// The getters return by value under lock_, so a caller gets a snapshot that later changes do not
// alter.
NSPreViewFileListManager::FileList NSPreViewFileListManager::PreViewFileList() const {
  std::lock_guard<std::mutex> g(lock_);
  return PreViewFileList_;
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::PreViewSelectFileList() const {
  std::lock_guard<std::mutex> g(lock_);
  return PreViewSelectFileList_.items();
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::FilterPreViewFileList() const {
  std::lock_guard<std::mutex> g(lock_);
  return FilterPreViewFileList_;
}

// The version is read under the same lock as the list, so a caller can match this copy against the
// version carried by a later Change.
NSPreViewFileListManager::FileList NSPreViewFileListManager::FilterPreViewFileList(uint64_t* version) const {
  std::lock_guard<std::mutex> g(lock_);
  if (version) *version = shownVersion_;
  return FilterPreViewFileList_;
}

uint64_t NSPreViewFileListManager::FilterPreViewFileListVersion() const {
  std::lock_guard<std::mutex> g(lock_);
  return shownVersion_;
}

size_t NSPreViewFileListManager::FilterPreViewFileListCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return FilterPreViewFileList_.size();
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::NewPreViewFileBuff() const {
  std::lock_guard<std::mutex> g(lock_);
  return NewPreViewFileBuff_;
}

int64_t NSPreViewFileListManager::SelectFileSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return SelectFileSize_;
}

int64_t NSPreViewFileListManager::eSort() const {
  std::lock_guard<std::mutex> g(lock_);
  return eSort_;
}

int64_t NSPreViewFileListManager::eFilterSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return eFilterSize_;
}

int64_t NSPreViewFileListManager::eFilterTime() const {
  std::lock_guard<std::mutex> g(lock_);
  return eFilterTime_;
}

std::string NSPreViewFileListManager::SearchStr() const {
  std::lock_guard<std::mutex> g(lock_);
  return SearchStr_;
}

std::shared_ptr<NSFileTypeNode> NSPreViewFileListManager::SelectTypeNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return SelectTypeNode_;
}

std::shared_ptr<NSFilePathNode> NSPreViewFileListManager::SelectPathNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return SelectPathNode_;
}

std::shared_ptr<NSFileTimeNode> NSPreViewFileListManager::SelectTimeNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return SelectTimeNode_;
}

std::shared_ptr<NSTimer> NSPreViewFileListManager::PreViewFileBuffTime() const {
  std::lock_guard<std::mutex> g(lock_);
  return PreViewFileBuffTime_;
}

void NSPreViewFileListManager::setHandlerUpdateSelectInfo(SelectInfoHandler handler) {
  std::lock_guard<std::mutex> g(lock_);
  handlerUpdateSelectInfo_ = std::move(handler);
}

// observers_ keeps only weak pointers, so the returned pointer is what keeps the subscription
// alive; dropping it ends the subscription. Expired entries are pruned on each Subscribe.
std::shared_ptr<void> NSPreViewFileListManager::Subscribe(Observer observer) {
  auto subscription = std::make_shared<Subscription>(Subscription{std::move(observer)});
  std::lock_guard<std::mutex> g(observersLock_);
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  observers_.push_back(subscription);
  return subscription;
}

// Live observers are copied under observersLock_ and called with no lock held, so an observer may
// call back into the manager or subscribe.
void NSPreViewFileListManager::Announce(Change::Kind kind, const FileList& files, bool everyFile) const {
  std::vector<std::shared_ptr<Subscription>> live;
  {
    std::lock_guard<std::mutex> g(observersLock_);
    for (const auto& o : observers_)
      if (auto s = o.lock()) live.push_back(std::move(s));
  }
  if (live.empty()) return;
  // FilterPreViewFileListVersion takes lock_, so Announce must never be called while lock_ is
  // held.
  const Change change{kind, files, everyFile, FilterPreViewFileListVersion()};
  for (const auto& s : live) s->observer(change);
}

// Maps a menu text to a code by its position: "< 1MB" gives kSizeUpTo1MB and "> 5GB" gives
// kSizeUpTo1MB + 7. Any other text, including an empty one, gives kSizeAll. The eight size codes
// are taken to be consecutive.
int64_t NSPreViewFileListManager::SizeFilterCode(std::string_view choice) {
  static constexpr std::string_view kChoices[] = {"< 1MB",     "1MB ~ 100MB", "100MB ~ 500MB", "500MB ~ 1GB",
                                                  "1GB ~ 2GB", "2GB ~ 3GB",   "3GB ~ 5GB",     "> 5GB"};
  for (int64_t i = 0; i < 8; ++i) {
    if (kChoices[i] == choice) return kSizeUpTo1MB + i;
  }
  return kSizeAll;
}

int64_t NSPreViewFileListManager::SelectSize(const std::shared_ptr<NSFileData>& file) {
  // A null file counts as zero bytes.
  return file ? static_cast<int64_t>(file->FileSize()) : 0;
}

// --- node and list -------------------------------------------------------------

void NSPreViewFileListManager::SetSelectTypeNode(const std::shared_ptr<NSFileTypeNode>& node) {
  SetSelectNode(node, kTypeSlot);
}

void NSPreViewFileListManager::SetSelectPathNode(const std::shared_ptr<NSFilePathNode>& node) {
  SetSelectNode(node, kPathSlot);
}

void NSPreViewFileListManager::SetSelectTimeNode(const std::shared_ptr<NSFileTimeNode>& node) {
  SetSelectNode(node, kTimeSlot);
}

// Unhooks and forgets all three selections. Since SetSelectNode calls this before storing a node,
// at most one slot is ever set.
void NSPreViewFileListManager::DropNodesLocked() {
  // The dropped node no longer feeds this manager.
  if (SelectTypeNode_) SelectTypeNode_->setHandlerAddNewFile(nullptr);
  if (SelectPathNode_) SelectPathNode_->setHandlerAddNewFile(nullptr);
  if (SelectTimeNode_) SelectTimeNode_->setHandlerAddNewFile(nullptr);
  SelectTypeNode_.reset();
  SelectPathNode_.reset();
  SelectTimeNode_.reset();
}

void NSPreViewFileListManager::SetSelectNode(const std::shared_ptr<NSTreeListNode>& node, int which) {
  // Waits for a pending merge before taking any lock. This can sleep the calling thread for about
  // three seconds.
  CheckNewPreViewFileBuff();
  // One selection at a time: the node's follower is installed in the order
  // the selections are made.
  std::lock_guard<std::mutex> selecting(selectLock_);
  std::unique_lock<std::mutex> lock(lock_);
  DropNodesLocked();
  switch (which) {
    case kTypeSlot: SelectTypeNode_ = std::static_pointer_cast<NSFileTypeNode>(node); break;
    case kPathSlot: SelectPathNode_ = std::static_pointer_cast<NSFilePathNode>(node); break;
    default: SelectTimeNode_ = std::static_pointer_cast<NSFileTimeNode>(node); break;
  }
  NewPreViewFileBuff_.clear();
  // selectionTicket_ identifies this selection and generation_ counts DropResults calls. A later
  // selection or a DropResults makes either value differ, which voids this selection and its
  // follower.
  const uint64_t selection = ++selectionTicket_, generation = generation_;
  // A null node only clears the selection: the other lists keep their contents, and no pass or
  // notice follows.
  if (!node) return;
  // The node's files (a whole scan's, for a root) are copied without the
  // lock, which the page's views take while they draw. A pass counts as
  // running meanwhile, so no merge touches the lists; files that arrive
  // wait in the buffer for the merge after the pass.
  runningPasses_.fetch_add(1);
  lock.unlock();
  // The node's files and the following of its new ones are taken in one
  // step, so no file that arrives meanwhile is missed.
  FileList files = node->FollowNewFiles(NewFileHandler(node.get(), selection));
  // input is the copy the pass consumes by swap, while files moves into PreViewFileList_.
  FileList input = files;
  FileList old;
  lock.lock();
  runningPasses_.fetch_sub(1);
  if (selection != selectionTicket_ || generation != generation_) {
    // A clear came meanwhile and holds.
    if (ShownNodeLocked() != node.get()) node->setHandlerAddNewFile(nullptr);
    // Files buffered while this copy counted as a running pass would otherwise wait with no timer
    // to merge them.
    if (!isFilter() && !NewPreViewFileBuff_.empty() && !PreViewFileBuffTime_) StartMergeTimerLocked();
    lock.unlock();
    return;
  }
  // The previous list is moved into old, so it is freed when the function returns, after
  // PassAndAnnounce has released the lock.
  old.swap(PreViewFileList_);
  PreViewFileList_ = std::move(files);
  FilterPreViewSelectFileListLocked();
  // Passing input as taken lets the pass filter the fresh copy without copying PreViewFileList_
  // again. Only kShownReplaced can follow, and only if the pass publishes.
  PassAndAnnounce(lock, &input, false);
}

// Installs a follower tied to the current selection ticket. Once a later selection changes the
// ticket, this follower's files are ignored.
void NSPreViewFileListManager::AddNewPreViewFileBuff(const std::shared_ptr<NSTreeListNode>& node) {
  if (!node) return;
  uint64_t selection = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    selection = selectionTicket_;
  }
  node->setHandlerAddNewFile(NewFileHandler(node.get(), selection));
}

// The handler holds a weak pointer to the manager, so it does nothing after the manager is gone.
// The node pointer is only compared, never dereferenced.
std::function<void(const std::shared_ptr<NSFileData>&)> NSPreViewFileListManager::NewFileHandler(
    const NSTreeListNode* node, uint64_t selection) {
  std::weak_ptr<NSPreViewFileListManager> weakSelf = weak_from_this();
  return [weakSelf, node, selection](const std::shared_ptr<NSFileData>& file) {
    if (auto self = weakSelf.lock()) self->OnNewFile(file, node, selection);
  };
}

// Checks type, then path, then time. Because DropNodesLocked leaves at most one slot set, this
// returns that node or null.
const NSTreeListNode* NSPreViewFileListManager::ShownNodeLocked() const {
  if (SelectTypeNode_) return SelectTypeNode_.get();
  if (SelectPathNode_) return SelectPathNode_.get();
  return SelectTimeNode_.get();
}

void NSPreViewFileListManager::OnNewFile(const std::shared_ptr<NSFileData>& file, const NSTreeListNode* node,
                                         uint64_t selection) {
  std::lock_guard<std::mutex> g(lock_);
  // A file filed just before its node stopped being shown is not ours; one
  // handed on by an earlier selection's follower is in the later one's copy.
  if (node != ShownNodeLocked() || selection != selectionTicket_) return;
  NewPreViewFileBuff_.push_back(file);
  // A file arriving while isFilter() holds only waits in the buffer. FilterLocked starts the timer
  // when its pass ends.
  if (!PreViewFileBuffTime_ && !isFilter()) StartMergeTimerLocked();
}

// A one-shot timer on the main run loop, so NewPreViewFileNotice runs there after kMergeDelay. The
// caller must hold lock_, since this sets PreViewFileBuffTime_.
void NSPreViewFileListManager::StartMergeTimerLocked() {
  std::weak_ptr<NSPreViewFileListManager> weakSelf = weak_from_this();
  PreViewFileBuffTime_ = NSTimer::timerWithTimeInterval_repeats_block(kMergeDelay, false, [weakSelf](NSTimer&) {
    if (auto self = weakSelf.lock()) self->NewPreViewFileNotice();
  });
  NSRunLoop::mainRunLoop()->addTimer_forMode(PreViewFileBuffTime_, NSDefaultRunLoopMode);
}

// Returns at once when no merge is pending. Otherwise it checks again after each one-second sleep
// and stops after the third.
void NSPreViewFileListManager::CheckNewPreViewFileBuff() {
  for (int waited = 0;; ++waited) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!PreViewFileBuffTime_) return;
      if (waited == 3) {
        // Give up waiting; the timer still fires and merges later.
        PreViewFileBuffTime_.reset();
        return;
      }
    }
    NSThread::sleepForTimeInterval(1.0);
  }
}

// Moves buffered files into the node's list. When no filter or search is active, it also appends
// them to the shown list, bumps the version and announces kShownAppended. With a filter active
// they reach the shown list only at the next pass. If isFilter() holds, the buffer stays
// untouched. isAddNewFile_ is true for the duration of the merge.
void NSPreViewFileListManager::NewPreViewFileNotice() {
  isAddNewFile_.store(true);
  FileList taken;
  bool deliver = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!NewPreViewFileBuff_.empty() && !isFilter()) {
      taken.swap(NewPreViewFileBuff_);
      PreViewFileList_.insert(PreViewFileList_.end(), taken.begin(), taken.end());
      if (!FilterActiveLocked()) {
        // The views append the new files to the rows they show, so the
        // shown list gets them at its end too, in arrival order, and keeps
        // its order above them (rows and list stay in step); the sort
        // applies again at the next pass.
        FilterPreViewFileList_.insert(FilterPreViewFileList_.end(), taken.begin(), taken.end());
        ++shownVersion_;
        deliver = true;
      }
    }
    // The timer is dropped in every branch, so the next OnNewFile or the end of a pass can start a
    // fresh one.
    if (PreViewFileBuffTime_) {
      PreViewFileBuffTime_->invalidate();
      PreViewFileBuffTime_.reset();
    }
  }
  if (deliver) Announce(Change::kShownAppended, taken);
  isAddNewFile_.store(false);
}

// Replaces the node's files directly, re-derives the ticked files within it and runs a pass. No
// kSortFilter notice is sent.
void NSPreViewFileListManager::SetPreViewFileList(FileList files) {
  std::unique_lock<std::mutex> lock(lock_);
  PreViewFileList_ = std::move(files);
  FilterPreViewSelectFileListLocked();
  PassAndAnnounce(lock, nullptr, false);
}

void NSPreViewFileListManager::FilterPreViewSelectFileList() {
  std::lock_guard<std::mutex> g(lock_);
  FilterPreViewSelectFileListLocked();
}

// The result is the ticked files that also appear in PreViewFileList_, matched by pointer, in
// AllSelectFileList_'s order. For example, ticked A, B, C with node files C, A gives A, C.
void NSPreViewFileListManager::FilterPreViewSelectFileListLocked() {
  if (AllSelectFileList_.empty()) {
    PreViewSelectFileList_.clear();
    return;
  }
  std::unordered_set<const NSFileData*> shown;
  shown.reserve(PreViewFileList_.size());
  for (const auto& f : PreViewFileList_) shown.insert(f.get());
  PreViewSelectFileList_.assign(AllSelectFileList_.items());
  PreViewSelectFileList_.keepIf([&](const auto& f) { return shown.count(f.get()) != 0; });
}

bool NSPreViewFileListManager::FilterActiveLocked() const {
  // Sorting alone does not count as a filter.
  return eFilterSize_ != 0 || eFilterTime_ != 0 || !SearchStr_.empty();
}

void NSPreViewFileListManager::Filter() {
  std::unique_lock<std::mutex> lock(lock_);
  PassAndAnnounce(lock, nullptr, false);
}

// Enters with lock held and returns with it released. kSortFilter is announced before
// kShownReplaced.
void NSPreViewFileListManager::PassAndAnnounce(std::unique_lock<std::mutex>& lock, FileList* taken, bool sortFilter) {
  const bool published = FilterLocked(lock, taken);
  lock.unlock();
  if (sortFilter) Announce(Change::kSortFilter, kNoFiles);
  if (published) Announce(Change::kShownReplaced, kNoFiles);
}

// Enters and returns with lock held, but releases it while the list is searched, filtered by size
// and time, then sorted. The settings are copied first, so a change made during the pass only
// affects the next one.
bool NSPreViewFileListManager::FilterLocked(std::unique_lock<std::mutex>& lock, FileList* taken) {
  // The pass counts as running from the moment its input is taken, in the
  // same lock as the change that asked for it, so no merge slips between.
  runningPasses_.fetch_add(1);
  FileList input;
  if (taken)
    input.swap(*taken);
  else
    input = PreViewFileList_;
  const std::string search = SearchStr_;
  const int64_t sizeCode = eFilterSize_, timeCode = eFilterTime_, sortCode = eSort_;
  const uint64_t ticket = ++passTicket_, generation = generation_;
  lock.unlock();
  FileList result = SearchFile_Str(input, search);
  result = FilterSize_eFilterSize(result, sizeCode);
  result = FilterTime_eFilterTime(result, timeCode);
  result = Sort_SortType(result, sortCode);
  // The input copy is freed before the lock is taken again.
  input = FileList();
  lock.lock();
  // The pass that started last wins; a pass from before ClearData is void.
  const bool published = generation == generation_ && ticket > publishedTicket_;
  if (published) {
    result.swap(FilterPreViewFileList_);
    publishedTicket_ = ticket;
    ++shownVersion_;
  }
  runningPasses_.fetch_sub(1);
  // Files that arrived while the pass ran get their merge now.
  if (!isFilter() && !NewPreViewFileBuff_.empty() && !PreViewFileBuffTime_) StartMergeTimerLocked();
  // The list replaced (or the result not taken) is let go without the lock.
  lock.unlock();
  result = FileList();
  lock.lock();
  return published;
}

void NSPreViewFileListManager::SetSearch(const std::string& text) {
  std::unique_lock<std::mutex> lock(lock_);
  SearchStr_ = text;
  // Each setter stores its value and runs a pass. kSortFilter is announced even when a later pass
  // wins and this result is dropped.
  PassAndAnnounce(lock, nullptr, true);
}

void NSPreViewFileListManager::SetFilter_FilterTime(int64_t sizeCode, int64_t timeCode) {
  std::unique_lock<std::mutex> lock(lock_);
  eFilterSize_ = sizeCode;
  eFilterTime_ = timeCode;
  PassAndAnnounce(lock, nullptr, true);
}

void NSPreViewFileListManager::setESort(int64_t code) {
  std::unique_lock<std::mutex> lock(lock_);
  eSort_ = code;
  PassAndAnnounce(lock, nullptr, true);
}

void NSPreViewFileListManager::setEFilterSize(int64_t code) {
  std::unique_lock<std::mutex> lock(lock_);
  eFilterSize_ = code;
  PassAndAnnounce(lock, nullptr, true);
}

void NSPreViewFileListManager::setEFilterTime(int64_t code) {
  std::unique_lock<std::mutex> lock(lock_);
  eFilterTime_ = code;
  PassAndAnnounce(lock, nullptr, true);
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::SearchFile_Str(const FileList& files,
                                                                            const std::string& text) const {
  // An empty search keeps every file. Otherwise a file is kept when its name or its path contains
  // the text.
  if (text.empty()) return files;
  // A case-sensitive match of the composed forms: a name written with a
  // separate accent ("e" + U+0301, as some systems store names) is found by
  // the accented letter typed, and the other way round. UTF-8 is
  // self-synchronising, so a byte match is a match of whole characters.
  const std::string wanted = zk::ComposedNFC(text);
  FileList out;
  for (const auto& f : files) {
    if (zk::ComposedNFC(f->FileName()).find(wanted) != std::string::npos ||
        zk::ComposedNFC(f->FilePath()).find(wanted) != std::string::npos)
      out.push_back(f);
  }
  return out;
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::FilterSize_eFilterSize(const FileList& files,
                                                                                    int64_t code) const {
  // Any code outside the band range keeps every file. For example, 1,000,000 bytes falls in the
  // first band and 100,000,000 in the 100MB to 500MB band.
  if (code < kSizeUpTo1MB || code > kSizeAbove5GB) return files;
  // Each size lies in exactly one band: a band runs from the end of the
  // previous one up to, but not including, its own upper bound (the first
  // band includes 1,000,000).
  constexpr uint64_t kMB = 1000000, kGB = 1000000000;
  FileList out;
  for (const auto& f : files) {
    const uint64_t s = f->FileSize();
    bool keep = false;
    switch (code) {
      case kSizeUpTo1MB: keep = s <= kMB; break;
      case kSize1MBTo100MB: keep = s > kMB && s < 100 * kMB; break;
      case kSize100MBTo500MB: keep = s >= 100 * kMB && s < 500 * kMB; break;
      case kSize500MBTo1GB: keep = s >= 500 * kMB && s < kGB; break;
      case kSize1GBTo2GB: keep = s >= kGB && s < 2 * kGB; break;
      case kSize2GBTo3GB: keep = s >= 2 * kGB && s < 3 * kGB; break;
      case kSize3GBTo5GB: keep = s >= 3 * kGB && s < 5 * kGB; break;
      case kSizeAbove5GB: keep = s >= 5 * kGB; break;
    }
    if (keep) out.push_back(f);
  }
  return out;
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::FilterTime_eFilterTime(const FileList& files,
                                                                                    int64_t code) const {
  // Codes 1 to 8 pick a span in seconds from kSpans, and any other code keeps every file. FileTime
  // is divided by 1000 to compare in seconds. Codes 7 and 8 share a span, and code 8 keeps exactly
  // the files code 7 drops.
  if (code < 1 || code > 8) return files;
  static constexpr double kSpans[] = {86400, 259200, 604800, 1209600, 2592000, 5184000, 7776000, 7776000};
  using namespace std::chrono;
  // The current time, in seconds with microsecond precision since the epoch.
  const double now =
      static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
  const double span = kSpans[code - 1];
  FileList out;
  for (const auto& f : files) {
    const double t = f->FileTime() / 1000.0;
    // With code 1, a file stamped 100000 s ago has t + 86400 < now, so it is dropped.
    const bool keep = code == 8 ? now > t + span : t + span >= now;
    if (keep) out.push_back(f);
  }
  return out;
}

NSPreViewFileListManager::FileList NSPreViewFileListManager::Sort_SortType(const FileList& files,
                                                                           int64_t code) const {
  // Any code outside the sort range keeps the incoming order. Indices are sorted rather than the
  // files, so each key is computed once.
  if (code < kSortNameAscending || code > kSortTimeOldestFirst) return files;
  // Keys are read once; the sort is stable, so equal keys keep the order
  // they had.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  auto sortBy = [&](const auto& keys, auto less) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
  };
  const bool ascending = code == kSortNameAscending || code == kSortSizeAscending ||
                         code == kSortSuffixAscending || code == kSortPathAscending ||
                         code == kSortTimeOldestFirst;
  switch (code) {
    case kSortNameAscending:
    case kSortNameDescending:
    case kSortSuffixAscending:
    case kSortSuffixDescending:
    case kSortPathAscending:
    case kSortPathDescending: {
      std::vector<std::string> keys;
      keys.reserve(files.size());
      for (const auto& f : files) {
        // The name codes are taken to be numbered below the suffix codes, and those below the path
        // codes.
        keys.push_back(code <= kSortNameDescending     ? f->FileName()
                       : code <= kSortSuffixDescending ? NSString_MyExtensions::Suffix(f->FileName())
                                                       : f->FilePath());
      }
      // CompareNumeric orders the text keys; the descending case swaps the test rather than
      // reversing the result, so ties keep their order.
      if (ascending) sortBy(keys, [](const std::string& a, const std::string& b) { return zk::CompareNumeric(a, b) < 0; });
      else sortBy(keys, [](const std::string& a, const std::string& b) { return zk::CompareNumeric(a, b) > 0; });
      break;
    }
    case kSortSizeAscending:
    case kSortSizeDescending: {
      std::vector<uint64_t> keys;
      keys.reserve(files.size());
      for (const auto& f : files) keys.push_back(f->FileSize());
      if (ascending) sortBy(keys, std::less<uint64_t>());
      else sortBy(keys, std::greater<uint64_t>());
      break;
    }
    // Every remaining code in range sorts by FileTime.
    default: {
      std::vector<double> keys;
      keys.reserve(files.size());
      for (const auto& f : files) keys.push_back(f->FileTime());
      if (ascending) sortBy(keys, std::less<double>());
      else sortBy(keys, std::greater<double>());
      break;
    }
  }
  FileList out;
  out.reserve(files.size());
  for (auto i : order) out.push_back(files[i]);
  return out;
}

// Notices are sent after DropResults releases the lock: first a tick notice for every file, then
// the filter reset, then the emptied shown list.
void NSPreViewFileListManager::ClearData() {
  DropResults();
  Announce(Change::kTicks, kNoFiles, true);
  Announce(Change::kSortFilter, kNoFiles);
  Announce(Change::kShownReplaced, kNoFiles);
}

void NSPreViewFileListManager::DropResults() {
  std::lock_guard<std::mutex> g(lock_);
  // Bumping generation_ voids any selection copy or pass still running, so neither can publish
  // into the cleared state.
  ++generation_;
  DropNodesLocked();
  AllSelectFileList_.clear();
  PreViewFileList_.clear();
  PreViewSelectFileList_.clear();
  FilterPreViewFileList_.clear();
  ++shownVersion_;
  SearchStr_.clear();
  eSort_ = eFilterSize_ = eFilterTime_ = 0;
  SelectFileSize_ = 0;
  if (PreViewFileBuffTime_) {
    PreViewFileBuffTime_->invalidate();
    PreViewFileBuffTime_.reset();
  }
  // Files waiting for a merge belong to the dropped results.
  NewPreViewFileBuff_.clear();
}

// --- ticking -------------------------------------------------------------------

void NSPreViewFileListManager::ReportLocked(Reports& reports) const {
  // Queues one snapshot of the ticked count and byte total. Deliver later hands out every queued
  // snapshot in order.
  reports.push_back({static_cast<uint64_t>(AllSelectFileList_.size()), SelectFileSize_});
}

// The handler is copied under lock_ and called without it, once per report.
void NSPreViewFileListManager::Deliver(const Reports& reports) const {
  SelectInfoHandler handler;
  {
    std::lock_guard<std::mutex> g(lock_);
    handler = handlerUpdateSelectInfo_;
  }
  if (!handler) return;
  for (const auto& r : reports) handler(r.count, r.bytes);
}

// Removing first and then appending moves files that were already ticked to the end. The byte
// total is left unchanged; the size calls handle it.
void NSPreViewFileListManager::AddSelectFileList(const FileList& files) {
  Reports reports;
  {
    std::lock_guard<std::mutex> g(lock_);
    AllSelectFileList_.removeAll(files);
    for (const auto& f : files) AllSelectFileList_.append(f);
    FilterPreViewSelectFileListLocked();
    ReportLocked(reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, files);
}

// Leaves the byte total unchanged, as the size calls handle it.
void NSPreViewFileListManager::RemoveSelectFileList(const FileList& files) {
  Reports reports;
  {
    std::lock_guard<std::mutex> g(lock_);
    AllSelectFileList_.removeAll(files);
    PreViewSelectFileList_.removeAll(files);
    ReportLocked(reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, files);
}

void NSPreViewFileListManager::RemoveSelectFileLocked(const std::shared_ptr<NSFileData>& file, Reports& reports) {
  PreViewSelectFileList_.remove(file);
  AllSelectFileList_.remove(file);
  ReportLocked(reports);
}

// Produces two reports, the first taken after the removal, so the handler briefly sees a count
// without this file.
void NSPreViewFileListManager::AddSelectFileLocked(const std::shared_ptr<NSFileData>& file, Reports& reports) {
  RemoveSelectFileLocked(file, reports);
  PreViewSelectFileList_.append(file);
  AllSelectFileList_.append(file);
  ReportLocked(reports);
}

void NSPreViewFileListManager::AddSelectFile(const std::shared_ptr<NSFileData>& file) {
  Reports reports;
  {
    std::lock_guard<std::mutex> g(lock_);
    AddSelectFileLocked(file, reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, FileList{file});
}

void NSPreViewFileListManager::RemoveSelectFile(const std::shared_ptr<NSFileData>& file) {
  Reports reports;
  {
    std::lock_guard<std::mutex> g(lock_);
    RemoveSelectFileLocked(file, reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, FileList{file});
}

// With a filter active, each unticked shown file is ticked and counted one at a time. Without one,
// the bytes of unticked shown files are added once each. In both cases all shown files then move
// to the end of the ticked list.
void NSPreViewFileListManager::AllSelectPreViewFile() {
  Reports reports;
  FileList shown;
  {
    std::lock_guard<std::mutex> g(lock_);
    shown = FilterPreViewFileList_;
    if (FilterActiveLocked()) {
      for (const auto& f : shown) {
        // A file listed twice in shown counts once, because after its first tick contains() holds.
        if (AllSelectFileList_.contains(f)) continue;
        AddSelectFileLocked(f, reports);
        SelectFileSize_ = WrappingAdd(SelectFileSize_, SelectSize(f));
      }
    } else {
      // The bytes of the shown files that are not ticked yet: exactly what
      // this ticks, whatever the node's own total says.
      std::unordered_set<const NSFileData*> counted;
      for (const auto& f : shown) {
        if (!AllSelectFileList_.contains(f) && counted.insert(f.get()).second)
          SelectFileSize_ = WrappingAdd(SelectFileSize_, SelectSize(f));
      }
    }
    // Files of the node ticked before and hidden by a search stay ticked.
    for (const auto& f : shown) PreViewSelectFileList_.append(f);
    AllSelectFileList_.removeAll(shown);
    for (const auto& f : shown) AllSelectFileList_.append(f);
    ReportLocked(reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, shown);
}

// Unticks only shown files that are ticked, each one once, and subtracts their bytes from the
// total.
void NSPreViewFileListManager::AllNoSelectPreViewFile() {
  Reports reports;
  FileList unticked;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The header's box clears the files it shows: files of the node that a
    // search or filter hides keep their ticks.
    std::unordered_set<const NSFileData*> seen;
    for (const auto& f : FilterPreViewFileList_) {
      if (AllSelectFileList_.contains(f) && seen.insert(f.get()).second) unticked.push_back(f);
    }
    // Only what is actually unticked leaves the total.
    int64_t bytes = 0;
    for (const auto& f : unticked) bytes = WrappingAdd(bytes, SelectSize(f));
    // The total never drops below zero: 500 minus 700 unticked bytes leaves 0.
    SelectFileSize_ = std::max<int64_t>(WrappingSub(SelectFileSize_, bytes), 0);
    AllSelectFileList_.removeAll(unticked);
    PreViewSelectFileList_.removeAll(unticked);
    ReportLocked(reports);
  }
  Deliver(reports);
  Announce(Change::kTicks, unticked);
}

// --- byte total ------------------------------------------------------------------

void NSPreViewFileListManager::AddSelectNodeFileSize_NodeFileSize(const FileList& files, int64_t nodeFileSize) {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& f : files) {
    if (AllSelectFileList_.contains(f)) SelectFileSize_ = WrappingSub(SelectFileSize_, SelectSize(f));
  }
  SelectFileSize_ = WrappingAdd(SelectFileSize_, nodeFileSize);
}

void NSPreViewFileListManager::RemoveSelectNodeFileSize(int64_t nodeFileSize) {
  std::lock_guard<std::mutex> g(lock_);
  int64_t rest = 0;
  // If the subtraction overflows, the result becomes 0 when a positive size was subtracted and
  // INT64_MAX otherwise. It is then clamped at zero, so 100 minus 250 gives 0.
  if (__builtin_sub_overflow(SelectFileSize_, nodeFileSize, &rest)) rest = nodeFileSize > 0 ? 0 : INT64_MAX;
  SelectFileSize_ = std::max<int64_t>(rest, 0);
}

// The size operations run before their ticking operation: a file that is
// ticked already adds nothing, one that is not ticked removes nothing, so a
// box that shows a stale state cannot count a file twice.
void NSPreViewFileListManager::AddSelectFileSize(const std::shared_ptr<NSFileData>& file) {
  std::lock_guard<std::mutex> g(lock_);
  if (!AllSelectFileList_.contains(file)) SelectFileSize_ = WrappingAdd(SelectFileSize_, SelectSize(file));
}

void NSPreViewFileListManager::RemoveSelectFileSize(const std::shared_ptr<NSFileData>& file) {
  std::lock_guard<std::mutex> g(lock_);
  if (AllSelectFileList_.contains(file)) SelectFileSize_ = WrappingSub(SelectFileSize_, SelectSize(file));
}

// --- queries ---------------------------------------------------------------------

int32_t NSPreViewFileListManager::CheckTreeSelectState(const FileList& files) const {
  std::lock_guard<std::mutex> g(lock_);
  // 0 means none ticked, 1 every file, -1 some. An empty list, or no ticked files at all, gives 0.
  if (files.empty() || AllSelectFileList_.empty()) return 0;
  std::size_t ticked = 0;
  for (const auto& f : files) ticked += AllSelectFileList_.contains(f) ? 1 : 0;
  if (ticked == 0) return 0;
  // For example, 3 files with 2 of them ticked give -1. A file listed twice counts twice.
  return ticked == files.size() ? 1 : -1;
}

bool NSPreViewFileListManager::CheckPreViewFileSelectState(const std::shared_ptr<NSFileData>& file) const {
  std::lock_guard<std::mutex> g(lock_);
  // Tests the ticked files within the node, so a file ticked elsewhere but not listed in
  // PreViewFileList_ reads as not ticked.
  return PreViewSelectFileList_.contains(file);
}

// Of the shown files: 0 none ticked, 1 every one, -1 some. Asked of the
// shown files themselves: with a search or filter the node holds ticked
// files that are not shown, and counting those would call a list whose
// every row is ticked only partly ticked.
int32_t NSPreViewFileListManager::isAllSelectPreViewFile() const {
  std::lock_guard<std::mutex> g(lock_);
  // When ticked files exist but nothing is shown, the loop never runs and the result is 0.
  if (PreViewSelectFileList_.empty()) return 0;
  bool someTicked = false, someNot = false;
  for (const auto& f : FilterPreViewFileList_) {
    (PreViewSelectFileList_.contains(f) ? someTicked : someNot) = true;
    if (someTicked && someNot) return -1;
  }
  return someTicked ? 1 : 0;
}
