/*
 * Runs a batch recovery on a thread of its own, with only one run writing at a time. Start refuses
 * a new run while the newest is still going unless it was asked to stop; the new thread then waits
 * for it to end. FileRecovery::Run reports started, progress and done events, which update the
 * snapshot under lock_ and the byte total atomically before notifying the follower.
 */
#include "recovery/RecoveryRun.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "recovery/RecoveryNames.h"

namespace zk::recovery {

namespace {

std::mutex& RegistryLock() {
  // Heap-allocated and never freed, so these stay usable from a thread still running during static
  // destruction.
  static auto* m = new std::mutex();
  return *m;
}
// The newest run started.
std::weak_ptr<RecoveryRun>& Newest() {
  static auto* w = new std::weak_ptr<RecoveryRun>();
  return *w;
}

std::mutex& HookLock() {
  static auto* m = new std::mutex();
  return *m;
}
RecoveryRun::ChunkHook& Hook() {
  static auto* h = new RecoveryRun::ChunkHook();
  return *h;
}
// Lets progress events skip HookLock entirely when no test hook is set.
std::atomic<bool> g_hasHook{false};

// Keeps the kNamedFiles files of lowest index (files end in any order).
void Keep(std::vector<RecoveryProgress::Named>& named, RecoveryProgress::Named file) {
  // Example with a limit of 3: kept {2,5,9} plus 4 gives {2,4,5,9}, then 9 is dropped; plus 12 is
  // refused at once.
  auto at = std::lower_bound(named.begin(), named.end(), file.index,
                             [](const RecoveryProgress::Named& n, std::size_t i) { return n.index < i; });
  if (at == named.end() && named.size() >= RecoveryRun::kNamedFiles) return;
  named.insert(at, std::move(file));
  if (named.size() > RecoveryRun::kNamedFiles) named.pop_back();
}

}  // namespace

double RecoveryProgress::Fraction() const {
  if (totalBytes > 0) return std::min(1.0, double(doneBytes) / double(totalBytes));
  // Falls back to the ended-file count when all sizes are zero: 3 of 4 ended gives 0.75.
  if (files > 0) return std::min(1.0, double(counts.Ended()) / double(files));
  return 0;
}

void RecoveryRun::SetChunkHookForTests(ChunkHook hook) {
  std::lock_guard<std::mutex> g(HookLock());
  Hook() = std::move(hook);
  g_hasHook = static_cast<bool>(Hook());
}

RecoveryRun::RecoveryRun(Request request)
    : request_(std::move(request)), fileDone_(request_.items.size(), 0), writing_(request_.items.size(), 0) {
  progress_.files = static_cast<int64_t>(request_.items.size());
  for (const auto& item : request_.items) progress_.totalBytes += item.size;
}

std::shared_ptr<RecoveryRun> RecoveryRun::Start(Request request, Follower follower) {
  if (request.items.empty()) return nullptr;
  // Under RegistryLock two Starts cannot both pass the check; a finished previous run is forgotten
  // so Body need not wait for it.
  std::lock_guard<std::mutex> g(RegistryLock());
  std::shared_ptr<RecoveryRun> previous = Newest().lock();
  if (previous && !previous->Finished()) {
    if (!previous->StopRequested()) return nullptr;
  } else {
    previous.reset();
  }
  auto run = std::make_shared<RecoveryRun>(std::move(request));
  if (follower) {
    run->follower_ = std::make_shared<const Follower>(std::move(follower));
    run->hasFollower_ = true;
  }
  // The thread holds run, keeping it alive until Body returns.
  run->thread_ = NSThread::initWithBlock([run, previous] { run->Body(previous); });
  run->thread_->setName("recovery save");
  Newest() = run;
  run->thread_->start();
  return run;
}

std::shared_ptr<RecoveryRun> RecoveryRun::Running() {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto run = Newest().lock();
  // A run that was asked to stop no longer counts as running.
  return run && !run->Finished() && !run->StopRequested() ? run : nullptr;
}

void RecoveryRun::Stop() {
  // exchange makes Stop idempotent: only the first call notifies.
  if (stop_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    progress_.stopRequested = true;
  }
  Changed();
}

bool RecoveryRun::Finished() const {
  std::lock_guard<std::mutex> g(lock_);
  return progress_.finished;
}

RecoveryProgress RecoveryRun::Progress() const {
  std::lock_guard<std::mutex> g(lock_);
  RecoveryProgress p = progress_;
  p.doneBytes = std::min(doneBytes_.load(), p.totalBytes);
  return p;
}

bool RecoveryRun::Wait(double seconds) const { return thread_->waitUntilFinished(seconds); }

void RecoveryRun::SetFollower(Follower follower) {
  {
    std::lock_guard<std::mutex> g(followerLock_);
    follower_ = follower ? std::make_shared<const Follower>(std::move(follower)) : nullptr;
    hasFollower_ = follower_ != nullptr;
  }
  // Notifies at once so the new follower sees the current state.
  Changed();
}

void RecoveryRun::Changed() const {
  if (!hasFollower_.load(std::memory_order_acquire)) return;
  // The follower is copied under the lock but called outside it, so it may call Progress or
  // SetFollower without deadlock.
  std::shared_ptr<const Follower> f;
  {
    std::lock_guard<std::mutex> g(followerLock_);
    f = follower_;
  }
  if (f) (*f)();
}

void RecoveryRun::ShowNext() {
  while (!begun_.empty() && !writing_[begun_.front()]) begun_.pop_front();
  if (begun_.empty()) {
    progress_.current = -1;
    progress_.currentName.clear();
    return;
  }
  progress_.current = static_cast<int64_t>(begun_.front());
  progress_.currentName = request_.items[begun_.front()].name;
}

void RecoveryRun::Body(const std::shared_ptr<RecoveryRun>& previous) {
  // A stopped run still drops the file it was writing: nothing of this run
  // is written before it has ended.
  if (previous) previous->Wait();
  FileRecovery::Events events;
  events.started = [this](std::size_t index, const std::string&) {
    {
      std::lock_guard<std::mutex> g(lock_);
      writing_[index] = 1;
      begun_.push_back(index);
      progress_.current = static_cast<int64_t>(index);
      progress_.currentName = request_.items[index].name;
    }
    Changed();
  };
  // Each file's bytes are its copier's own: counted without the lock.
  events.progress = [this](std::size_t index, uint64_t total, uint64_t done) {
    const uint64_t size = request_.items[index].size;
    uint64_t& counted = fileDone_[index];
    // Clamped to the declared size and only ever raised: size 100, done 40 then 120 adds 40 then
    // 60.
    const uint64_t now = std::min(done, size);
    if (now > counted) {
      doneBytes_ += now - counted;
      counted = now;
    }
    Changed();
    if (g_hasHook) {
      ChunkHook hook;
      {
        std::lock_guard<std::mutex> g(HookLock());
        hook = Hook();
      }
      // Called outside HookLock, from the copy taken under it.
      if (hook) hook(*this, index, total, done);
    }
  };
  events.done = [this](std::size_t index, const SavedFile& result) {
    const uint64_t size = request_.items[index].size;
    uint64_t& counted = fileDone_[index];
    // The rest of the size is added even on failure, so doneBytes reaches totalBytes once every
    // file has ended.
    if (size > counted) doneBytes_ += size - counted;
    counted = size;
    {
      std::lock_guard<std::mutex> g(lock_);
      writing_[index] = 0;
      progress_.counts.Add(result);
      const std::string& name = request_.items[index].name;
      if (result.ok()) {
        progress_.lastSavedPath = result.path;
        progress_.savedBytes += size;
        if (request_.layout != kLayoutFlat)
          zk::LogLine(zk::Format("[数据恢复] 恢复进度[%lld - %lld] [%@]", int64_t(size), int64_t(size), result.path));
        if (result.damaged) Keep(progress_.damaged, {index, name, SaveFailure::None});
      } else if (result.failure != SaveFailure::Stopped) {
        Keep(progress_.failed, {index, name, result.failure});
      }
      // Only the end of the file being shown moves the display on.
      if (progress_.current == static_cast<int64_t>(index)) ShowNext();
    }
    Changed();
  };
  // Runs every copy on this thread; &stop_ carries a Stop request in.
  FileRecovery::Run(request_.items, request_.destination, request_.layout, request_.disk, events, &stop_,
                    request_.options);
  {
    std::lock_guard<std::mutex> g(lock_);
    progress_.finished = true;
    progress_.current = -1;
    progress_.currentName.clear();
    begun_.clear();
  }
  Changed();
}

}  // namespace zk::recovery
