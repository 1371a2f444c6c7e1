// The application's one way to the scan service. A client holds the current
// connection of one user of the service (a scan, the preview window, a
// thumbnail slot, a recovery, a save of a pool): it opens it under the
// user's label, answers the death of the service process by its policy,
// polls on the main run loop and hops replies to the main queue. Every
// connection the application holds is counted against the service's limit.
//
// The connection and the poll timer are read and written on any thread
// (starts and polling on the main thread, the death of the service on the
// connection's reply queue), so each access takes the client's lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/NSTimer.h"
#include "platform/xpc/NSXPCConnection.h"
#include "scan/ZemvokDiskScanProtocol.h"

namespace zk::scan {

class ServiceClient : public std::enable_shared_from_this<ServiceClient> {
 public:
  // What the client does when the service process behind its current
  // connection dies. The owner's handler is told in every case, with the
  // connection that was lost; a connection the client no longer holds is
  // not reported (under kKeep it is always the one it holds).
  enum class Interruption {
    // The connection is forgotten and polling stops; the owner is told on
    // the reply queue (a file-system scan ends, a deep scan resumes from
    // the offset it reached).
    kForget,
    // The connection is forgotten; a new one is opened on the main queue and
    // the owner is told there (a copy is sent again, a preview slot is
    // filled again).
    kReopen,
    // The connection is kept: its next call starts a new service process.
    // The owner is told on the reply queue (a save that was running fails).
    kKeep,
  };
  using Interrupted = std::function<void(const std::shared_ptr<NSXPCConnection>& lost)>;

  struct Options {
    std::string label;          // who the connection is, in the service's log
    bool saveLog = false;       // whether the service logs this connection's calls
    Interruption interruption = Interruption::kForget;
    std::string crashLog;       // written to the log when the service dies
  };

  // The service serves at most this many connections at once.
  static constexpr std::size_t kServiceLimit = 16;

  // A client without a connection yet. The handler is held by the client:
  // it should hold its owner weakly.
  static std::shared_ptr<ServiceClient> Create(Options options, Interrupted interrupted = {});
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // Opens a new connection, sends the label and makes it the current one
  // (the previous one is let go and polling goes on).
  std::shared_ptr<NSXPCConnection> Open();
  // The current connection; nil before Open, after Close and after the
  // service died under kForget or kReopen (until the reopen).
  std::shared_ptr<NSXPCConnection> Connection() const;
  bool IsCurrent(const std::shared_ptr<NSXPCConnection>& connection) const;
  // The current connection's remote object; nil without a connection.
  std::shared_ptr<ZemvokDiskScanProtocol> Proxy() const;
  // Lets the current connection go and stops polling.
  void Close();

  // Polling on the main run loop (call on the main thread): `tick` runs
  // every `seconds` until StopPolling, Close or a death under kForget. A new
  // start replaces the previous timer.
  void StartPolling(double seconds, std::function<void()> tick);
  // Stops polling; true when it was polling.
  bool StopPolling();
  bool Polling() const;
  std::shared_ptr<NSTimer> PollTimer() const;

  // Runs `block` on the main queue (replies arrive on reply queues).
  static void OnMain(std::function<void()> block);

  // The connections to the service the application holds now (open and
  // not yet released), of every client.
  static std::size_t HeldConnections();

 private:
  ServiceClient(Options options, Interrupted interrupted);
  void OnInterrupted(const std::shared_ptr<NSXPCConnection>& lost);

  const Options options_;
  const Interrupted interrupted_;
  mutable std::mutex lock_;
  std::shared_ptr<NSXPCConnection> connection_;
  std::shared_ptr<NSTimer> timer_;
};

}  // namespace zk::scan
