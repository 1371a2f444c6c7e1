// A running recovery: one object that owns the save thread of a selection's
// copy (FileRecovery::Run), its stop, its progress by bytes and by files,
// the file shown as being written, and the saved / possibly damaged /
// failed / stopped counts with the first few names of each kind. One run
// at a time: a run starts only when no other is running; a run that was
// told to stop still lets the next start, which then waits for it to end
// before it writes anything, so two runs never write side by side.
//
// The recovery window, the preview's save and the bench follow a run: the
// follower given at the start (or set later: it is then called at once) is
// called from any of the run's threads after every change, and once more
// after the run has ended; it should only note that something changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/NSThread.h"
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryNames.h"

namespace zk::recovery {

// What a run shows at one moment.
struct RecoveryProgress {
  int64_t files = 0;        // files of the run
  uint64_t totalBytes = 0;  // their found sizes together
  uint64_t doneBytes = 0;   // bytes handled: written, or of files that ended
  uint64_t savedBytes = 0;  // found sizes of the files saved
  // The file shown as being written: its place in the list (-1: none) and
  // name. The newest begun; when it ends, the earliest still being written.
  int64_t current = -1;
  std::string currentName;
  RecoveryCounts counts;
  // The first kNamedFiles files of each kind in the list's order, with the
  // reason of a failure.
  struct Named {
    std::size_t index = 0;
    std::string name;
    SaveFailure failure = SaveFailure::None;
  };
  std::vector<Named> failed;
  std::vector<Named> damaged;
  std::string lastSavedPath;  // where the last saved file went
  bool stopRequested = false;
  bool finished = false;  // every file has ended and the thread is done

  // How far along, 0..1: by bytes, or by files when the files have no size.
  double Fraction() const;
};

class RecoveryRun : public std::enable_shared_from_this<RecoveryRun> {
 public:
  static constexpr std::size_t kNamedFiles = 5;

  struct Request {
    std::vector<FileRecovery::Item> items;
    std::string destination;
    int64_t layout = kLayoutFlat;
    RecoveryDiskInfo disk;
    RecoveryOptions options;
  };
  using Follower = std::function<void()>;

  // Starts a run of the request on a thread of its own; null when the list
  // is empty or another run is running (and was not told to stop).
  static std::shared_ptr<RecoveryRun> Start(Request request, Follower follower = nullptr);
  // The run running now (not yet ended and not told to stop), or null.
  static std::shared_ptr<RecoveryRun> Running();

  // Tells the run to stop: no further file begins, and the files being
  // written stop at their next write and are removed.
  void Stop();
  // Replaces the follower and calls it once.
  void SetFollower(Follower follower);
  bool StopRequested() const { return stop_.load(); }
  bool Finished() const;
  RecoveryProgress Progress() const;
  const Request& request() const { return request_; }
  // The run's save thread.
  std::shared_ptr<NSThread> Thread() const { return thread_; }
  // Waits until the run has ended (or the seconds passed); true when it has.
  bool Wait(double seconds = 1e12) const;

  // Tests only: called on a copier after each piece of a file was written
  // (index in the list, the file's total and written bytes); a test may
  // hold the copy there.
  using ChunkHook = std::function<void(const RecoveryRun& run, std::size_t index, uint64_t total, uint64_t done)>;
  static void SetChunkHookForTests(ChunkHook hook);

  explicit RecoveryRun(Request request);

 private:
  void Body(const std::shared_ptr<RecoveryRun>& previous);
  void Changed() const;
  void ShowNext();  // under lock_: the file shown after the shown one ended

  const Request request_;
  mutable std::mutex followerLock_;
  std::shared_ptr<const Follower> follower_;
  std::atomic<bool> hasFollower_{false};
  std::atomic<bool> stop_{false};
  std::shared_ptr<NSThread> thread_;

  mutable std::mutex lock_;
  RecoveryProgress progress_;
  std::vector<uint64_t> fileDone_;   // bytes counted for each file (its copier's)
  std::vector<char> writing_;        // files begun and not ended
  std::deque<std::size_t> begun_;    // files begun, in order (the ended ones pruned lazily)
  std::atomic<uint64_t> doneBytes_{0};
};

}  // namespace zk::recovery
