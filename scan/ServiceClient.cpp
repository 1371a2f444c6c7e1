/*
 * Holds at most one connection to the disk-scan service and an optional repeating poll timer, both
 * guarded by a single mutex. Open replaces the held connection, resumes it and sends it the label
 * and log setting. When a connection is interrupted, the options decide the outcome: report only,
 * drop it and stop polling, or drop it and reopen on the main queue before reporting. Every
 * connection made is counted process-wide for as long as any copy of it is held.
 */
#include "scan/ServiceClient.h"

#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace zk::scan {

namespace {

// This is shared by all clients, and it counts Held objects still alive.
std::atomic<std::size_t> g_held{0};

// A connection counted while anyone holds it.
struct Held {
  explicit Held(std::shared_ptr<NSXPCConnection> c) : connection(std::move(c)) { ++g_held; }
  ~Held() { --g_held; }
  std::shared_ptr<NSXPCConnection> connection;
};

std::shared_ptr<NSXPCConnection> Counted(std::shared_ptr<NSXPCConnection> connection) {
  auto held = std::make_shared<Held>(std::move(connection));
  // The aliasing constructor returns a pointer to the connection that owns the Held. The count
  // drops only when the last copy goes, wherever that copy is held.
  return std::shared_ptr<NSXPCConnection>(held, held->connection.get());
}

}  // namespace

ServiceClient::ServiceClient(Options options, Interrupted interrupted)
    : options_(std::move(options)), interrupted_(std::move(interrupted)) {}

std::shared_ptr<ServiceClient> ServiceClient::Create(Options options, Interrupted interrupted) {
  return std::shared_ptr<ServiceClient>(new ServiceClient(std::move(options), std::move(interrupted)));
}

ServiceClient::~ServiceClient() {
  if (timer_) timer_->invalidate();
}

std::shared_ptr<NSXPCConnection> ServiceClient::Open() {
  auto connection = Counted(NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName));
  std::weak_ptr<ServiceClient> weak = weak_from_this();
  std::weak_ptr<NSXPCConnection> weakConnection = connection;
  // The handler holds the connection weakly, so the connection's own handler does not keep it, or
  // the count, alive.
  connection->setInterruptionHandler([weak, weakConnection, crashLog = options_.crashLog] {
    if (!crashLog.empty()) NSLog("%@", crashLog);
    if (auto self = weak.lock()) self->OnInterrupted(weakConnection.lock());
  });
  std::shared_ptr<NSXPCConnection> previous;
  {
    std::lock_guard<std::mutex> g(lock_);
    previous = std::move(connection_);
    connection_ = connection;
  }
  connection->resume();
  // This is sent on every new connection, reconnects included, so the service always has the label
  // and log setting.
  RemoteObjectProxy(connection)->XPCTypeName_isSaveLog(options_.label, options_.saveLog);
  return connection;
}

std::shared_ptr<NSXPCConnection> ServiceClient::Connection() const {
  std::lock_guard<std::mutex> g(lock_);
  return connection_;
}

bool ServiceClient::IsCurrent(const std::shared_ptr<NSXPCConnection>& connection) const {
  std::lock_guard<std::mutex> g(lock_);
  // A null connection is never current, even when none is held.
  return connection && connection == connection_;
}

std::shared_ptr<ZemvokDiskScanProtocol> ServiceClient::Proxy() const {
  auto connection = Connection();
  return connection ? RemoteObjectProxy(connection) : nullptr;
}

void ServiceClient::Close() {
  std::shared_ptr<NSXPCConnection> connection;
  std::shared_ptr<NSTimer> timer;
  {
    std::lock_guard<std::mutex> g(lock_);
    connection = std::move(connection_);
    // The timer is invalidated outside the lock, and both the connection and the timer are
    // released there too.
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
  // The connection is released outside the lock.
}

void ServiceClient::StartPolling(double seconds, std::function<void()> tick) {
  auto timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(seconds, true,
                                                                      [tick = std::move(tick)](NSTimer&) { tick(); });
  std::shared_ptr<NSTimer> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = std::move(timer_);
    timer_ = timer;
  }
  // Starting again replaces the poll. The old timer is stopped, so only one ever ticks.
  if (old) old->invalidate();
}

bool ServiceClient::StopPolling() {
  std::shared_ptr<NSTimer> timer;
  {
    std::lock_guard<std::mutex> g(lock_);
    timer = std::move(timer_);
  }
  // The return value tells whether a poll was running.
  if (!timer) return false;
  timer->invalidate();
  return true;
}

bool ServiceClient::Polling() const {
  std::lock_guard<std::mutex> g(lock_);
  return timer_ != nullptr;
}

std::shared_ptr<NSTimer> ServiceClient::PollTimer() const {
  std::lock_guard<std::mutex> g(lock_);
  return timer_;
}

void ServiceClient::OnMain(std::function<void()> block) { DispatchQueue::Main()->async(std::move(block)); }

std::size_t ServiceClient::HeldConnections() { return g_held.load(); }

void ServiceClient::OnInterrupted(const std::shared_ptr<NSXPCConnection>& lost) {
  if (options_.interruption == Interruption::kKeep) {
    // With kKeep, the connection and the poll stay as they are. The callback runs on the
    // interruption handler's thread.
    if (interrupted_) interrupted_(lost);
    return;
  }
  std::shared_ptr<NSTimer> timer;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A connection replaced or closed since is nobody's concern.
    if (!lost || lost != connection_) return;
    connection_.reset();
    if (options_.interruption == Interruption::kForget) timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
  if (options_.interruption == Interruption::kForget) {
    // With kForget, the poll has already stopped and nothing reconnects. The callback runs on the
    // interruption thread.
    if (interrupted_) interrupted_(lost);
    return;
  }
  std::weak_ptr<ServiceClient> weak = weak_from_this();
  OnMain([weak, lost] {
    auto self = weak.lock();
    if (!self) return;
    // The client reopens on the main queue and then reports the lost connection. If the client is
    // gone by then, nothing happens.
    self->Open();
    if (self->interrupted_) self->interrupted_(lost);
  });
}

}  // namespace zk::scan
