/*
 * Sends numbered call frames to a named service over one socket and delivers each matching reply
 * frame to its reply block on a private queue. All state lives in State, which each socket's
 * detached reader thread holds only weakly; a socket counter lets a reader tell whether it is
 * still current. Calls made before resume are numbered and held back until resume writes them;
 * after resume, each send connects when needed. A lost socket drops every pending reply, runs the
 * interruption handler, and leaves the next send to reconnect. invalidate and the destructor drop
 * the socket without reconnecting.
 */
#include "platform/xpc/NSXPCConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/xpc/XPCServiceLauncher.h"

using zk::xpc::FrameKind;
using zk::xpc::XPCArguments;
using zk::xpc::XPCFrame;

namespace {
// One socket to the service; closed when the reader and every writer are done with it.
struct Link {
  explicit Link(int f) : fd(f) {}
  // The descriptor closes only when the reader and every writer holding this Link let go, so its
  // number cannot be reused while they still use it.
  ~Link() { ::close(fd); }
  const int fd;
};
}  // namespace

struct NSXPCConnection::State : std::enable_shared_from_this<NSXPCConnection::State> {
  std::string serviceName;
  dispatch_queue_t queue;
  mutable std::mutex mutex;
  std::mutex writeMutex;
  std::shared_ptr<Link> current;
  uint64_t link = 0;  // counts sockets, so a dying reader knows whether it is current
  uint64_t nextSequence = 1;
  bool resumed = false;
  bool invalidated = false;
  // Reply blocks are let go outside the lock: one may hold the last
  // reference to this connection (or to its owner), whose destructor takes it.
  using Pending = std::unordered_map<uint64_t, ReplyBlock>;
  Pending pending;
  std::vector<XPCFrame> heldBack;  // before resume
  std::function<void()> interruptionHandler;
  std::function<void()> invalidationHandler;

  // With mutex held: a socket to the service, connecting when needed.
  std::shared_ptr<Link> EnsureLinkLocked() {
    if (current) return current;
    const int s = zk::xpc::XPCServiceLauncher::Shared().Connect(serviceName);
    if (s < 0) return nullptr;
    current = std::make_shared<Link>(s);
    // Each new socket gets a fresh number; its reader keeps that number and compares it with link
    // before acting.
    const uint64_t myLink = ++link;
    std::weak_ptr<State> weak = weak_from_this();
    std::shared_ptr<Link> l = current;
    std::thread([weak, l, myLink] { ReadLoop(weak, l, myLink); }).detach();
    return current;
  }

  void DropLinkLocked() {
    // shutdown wakes the reader out of ReadFrame while it still holds the descriptor. Bumping link
    // makes that reader's failure stale, so no interruption is reported.
    if (current) ::shutdown(current->fd, SHUT_RDWR);
    current.reset();
    ++link;
  }

  static void ReadLoop(std::weak_ptr<State> weak, std::shared_ptr<Link> l, uint64_t myLink) {
    for (;;) {
      std::optional<XPCFrame> frame = zk::xpc::ReadFrame(l->fd);
      std::shared_ptr<State> self = weak.lock();
      if (!self) return;
      if (!frame) {
        self->LinkLost(myLink);
        return;
      }
      if (frame->kind != FrameKind::Reply) continue;
      ReplyBlock block;
      {
        std::lock_guard<std::mutex> g(self->mutex);
        // A reply read from a socket that is no longer current is ignored, as is one whose
        // sequence has no stored block.
        if (myLink != self->link) continue;
        auto it = self->pending.find(frame->sequence);
        if (it == self->pending.end()) continue;
        block = std::move(it->second);
        self->pending.erase(it);
      }
      if (!block) continue;
      auto args = std::make_shared<XPCArguments>(std::move(frame->arguments));
      self->queue->async([block = std::move(block), args] { block(std::move(*args)); });
    }
  }

  void LinkLost(uint64_t myLink) {
    std::function<void()> handler;
    Pending dropped;
    {
      std::lock_guard<std::mutex> g(mutex);
      if (myLink != link) return;
      // The pending blocks move into dropped and are destroyed on return, after the lock is
      // released.
      dropped.swap(pending);
      DropLinkLocked();
      // After invalidation, a lost socket runs no handler.
      if (!invalidated) handler = interruptionHandler;
    }
    if (handler) queue->async(handler);
  }

  // Writes outside the state lock, so replies keep flowing meanwhile; the
  // write lock keeps frames whole.
  bool Write(const std::shared_ptr<Link>& l, const XPCFrame& frame) {
    std::lock_guard<std::mutex> w(writeMutex);
    if (!zk::xpc::WriteFrame(l->fd, frame)) {
      // The reader sees the same end and reports the interruption.
      ::shutdown(l->fd, SHUT_RDWR);
      return false;
    }
    return true;
  }
};

std::shared_ptr<NSXPCConnection> NSXPCConnection::initWithServiceName(const std::string& serviceName) {
  return std::shared_ptr<NSXPCConnection>(new NSXPCConnection(serviceName));
}

NSXPCConnection::NSXPCConnection(const std::string& serviceName)
    : serviceName_(serviceName), state_(std::make_shared<State>()) {
  state_->serviceName = serviceName;
  state_->queue = DispatchQueue::Create("com.zemvok.xpc.reply." + serviceName);
}

NSXPCConnection::~NSXPCConnection() {
  // Dropping the last reference closes the socket; the service sees the
  // connection end. Handlers do not run for this.
  State::Pending dropped;
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->invalidated = true;
  dropped.swap(state_->pending);
  state_->DropLinkLocked();
}

void NSXPCConnection::resume() {
  std::vector<XPCFrame> held;
  std::shared_ptr<Link> l;
  State::Pending dropped;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->resumed || state_->invalidated) return;
    state_->resumed = true;
    held.swap(state_->heldBack);
    // With nothing held back, no socket is opened yet; the first send connects.
    if (held.empty()) return;
    l = state_->EnsureLinkLocked();
    // If the service cannot be reached, the held frames and all pending reply blocks are
    // discarded.
    if (!l) dropped.swap(state_->pending);
  }
  if (!l) return;
  for (const XPCFrame& f : held) state_->Write(l, f);
}

void NSXPCConnection::invalidate() {
  std::function<void()> handler;
  State::Pending dropped;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->invalidated) return;
    state_->invalidated = true;
    dropped.swap(state_->pending);
    state_->DropLinkLocked();
    handler = state_->invalidationHandler;
  }
  if (handler) state_->queue->async(handler);
}

void NSXPCConnection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->interruptionHandler = std::move(handler);
}

void NSXPCConnection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->invalidationHandler = std::move(handler);
}

dispatch_queue_t NSXPCConnection::replyQueue() const { return state_->queue; }

bool NSXPCConnection::SendMessage(uint16_t operation, XPCArguments arguments, ReplyBlock reply) {
  XPCFrame frame;
  std::shared_ptr<Link> l;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->invalidated) return false;
    frame.kind = FrameKind::Call;
    frame.sequence = state_->nextSequence++;
    frame.operation = operation;
    frame.arguments = std::move(arguments);
    if (!state_->resumed) {
      // Sequence numbers are taken before resume too, so held frames keep their order and each
      // block is keyed by its frame's number.
      if (reply) state_->pending[frame.sequence] = std::move(reply);
      state_->heldBack.push_back(std::move(frame));
      return true;
    }
    l = state_->EnsureLinkLocked();
    if (!l) return false;
    // The block is stored before the write so an immediate reply finds it. If the write fails, the
    // block stays pending until the reader reports the lost socket.
    if (reply) state_->pending[frame.sequence] = std::move(reply);
  }
  return state_->Write(l, frame);
}

std::size_t NSXPCConnection::PendingReplies() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->pending.size();
}
