// One connection to the scan service that saves found files on the service
// side, one at a time: a save is started (operation 18 for a deleted-file
// hit, 19 for a deep-scan hit) and polled (20) until it reports its end.
// A selection's saves run side by side over several of these, since the
// service serves each connection's save on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/xpc/NSXPCConnection.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/ServiceClient.h"

struct RecoveryDiskInfo;

namespace zk::recovery {

class ServiceSaveConnection {
 public:
  // Opens the connection (the label tells the service's log who it is).
  explicit ServiceSaveConnection(const std::string& label);
  ~ServiceSaveConnection();
  ServiceSaveConnection(const ServiceSaveConnection&) = delete;
  ServiceSaveConnection& operator=(const ServiceSaveConnection&) = delete;

  // Saves one hit (deep when set, else deleted with the disk's four texts)
  // to savePath and waits for its end: nullopt when the service reports the
  // file written, else the failure text. A service that dies during the save
  // or stops answering fails the file with "[恢复失败] 数据读取失败" (the
  // next save starts the service again).
  std::optional<std::string> Save(const std::shared_ptr<NSDeepScanFileModel>& deep,
                                  const std::shared_ptr<NSDeletedFileModel>& deleted, const RecoveryDiskInfo& disk,
                                  int64_t scanMode, const std::string& savePath);

  // The connection was lost (the service died, or a call could not be
  // sent): the next save should go over a new one.
  bool Lost() const { return lost_; }
  // The last save never reached the service (nothing was made): it may be
  // tried again.
  bool Unsent() const { return unsent_; }

  // Longest wait for one poll's answer.
  static constexpr double kReplySeconds = 60;

 private:
  struct Poll {
    bool answered = false;
    bool finished = false;
    std::optional<std::string> text;
  };
  // What the connection's reply queue tells the saving thread.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t interruptions = 0;
  };
  uint64_t Interruptions() const;
  // Sends one poll and waits for its answer; false when none came.
  bool PollOnce(Poll* poll);

  std::shared_ptr<zk::scan::ServiceClient> client_;
  std::shared_ptr<NSXPCConnection> connection_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool lost_ = false;
  bool unsent_ = false;
};

}  // namespace zk::recovery
