#include "recovery/ServiceSaveConnection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTexts.h"
#include "scan/ZemvokDiskScanProtocol.h"

using zk::xpc::XPCValue;

namespace zk::recovery {

namespace {
// Polls start at once and back off to this pause: a small file's end is
// seen within a millisecond, a large one's costs few polls.
constexpr auto kFirstPause = std::chrono::microseconds(200);
constexpr auto kLongestPause = std::chrono::microseconds(50000);
}  // namespace

ServiceSaveConnection::ServiceSaveConnection(const std::string& label) {
  std::weak_ptr<Shared> weak = shared_;
  // The connection is kept: the pool lets it go once its save failed.
  client_ = zk::scan::ServiceClient::Create(
      {label, true, zk::scan::ServiceClient::Interruption::kKeep, {}}, [weak](const std::shared_ptr<NSXPCConnection>&) {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard<std::mutex> g(shared->mutex);
        ++shared->interruptions;
        shared->changed.notify_all();
      });
  connection_ = client_->Open();
}

ServiceSaveConnection::~ServiceSaveConnection() { connection_->invalidate(); }

uint64_t ServiceSaveConnection::Interruptions() const {
  std::lock_guard<std::mutex> g(shared_->mutex);
  return shared_->interruptions;
}

bool ServiceSaveConnection::PollOnce(Poll* poll) {
  auto answer = std::make_shared<Poll>();
  const uint64_t before = Interruptions();
  std::weak_ptr<Shared> weak = shared_;
  RemoteObjectProxy(connection_)
      ->SaveFileHandler([weak, answer](uint64_t, uint64_t, const std::optional<std::string>& text, bool finished) {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard<std::mutex> g(shared->mutex);
        answer->text = text;
        answer->finished = finished;
        answer->answered = true;
        shared->changed.notify_all();
      });
  std::unique_lock<std::mutex> l(shared_->mutex);
  shared_->changed.wait_for(l, std::chrono::duration<double>(kReplySeconds),
                            [&] { return answer->answered || shared_->interruptions != before; });
  if (!answer->answered) return false;
  *poll = *answer;
  return true;
}

std::optional<std::string> ServiceSaveConnection::Save(const std::shared_ptr<NSDeepScanFileModel>& deep,
                                                       const std::shared_ptr<NSDeletedFileModel>& deleted,
                                                       const RecoveryDiskInfo& disk, int64_t scanMode,
                                                       const std::string& savePath) {
  unsent_ = false;
  if (!deep && !deleted) return std::string(kNoRecoveryInfo);
  const uint64_t before = Interruptions();
  // Sent on the connection itself, so that a save that never left is seen
  // (a poll would then be answered by a session that has no save).
  const bool sent =
      deep ? connection_->SendMessage(ZemvokDiskScanProtocol::kSaveDeepScanFile,
                                      {XPCValue::Text(deep->JsonData()), XPCValue::Text(savePath)})
           : connection_->SendMessage(ZemvokDiskScanProtocol::kSaveDeleteScanFile,
                                      {XPCValue::Text(deleted->JsonData()), XPCValue::Text(savePath),
                                       XPCValue::Text(disk.DAMediaBSDName), XPCValue::Text(disk.RootDir),
                                       XPCValue::Text(disk.DAVolumeKind), XPCValue::Text(disk.DAVolumeType),
                                       XPCValue::UInt64(static_cast<uint64_t>(scanMode))});
  if (!sent) {
    lost_ = true;
    unsent_ = true;
    return std::string(kReadFailed);
  }
  // The connection's calls are served in order: every poll from here on is
  // about this save.
  auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstPause);
  for (;;) {
    Poll poll;
    const bool answered = PollOnce(&poll);
    // A service that died since the save was sent may have lost it.
    if (Interruptions() != before || !answered) {
      lost_ = true;
      return std::string(kReadFailed);
    }
    if (poll.finished) return poll.text;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

}  // namespace zk::recovery
