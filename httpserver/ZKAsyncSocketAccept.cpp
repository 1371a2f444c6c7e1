// Listening: one IPv4 and/or one IPv6 descriptor, every connection handed to
// the delegate as a new, connected socket with its own queue.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "httpserver/ZKAsyncSocket.h"

namespace {

constexpr int kListenBacklog = 1024;

// A listening descriptor on the address, or -1 with the error stored.
int CreateListenSocket(int domain, const ZKSocketBytes& interfaceAddr, ZKErrorPtr* errPtr) {
  int socketFD = ::socket(domain, SOCK_STREAM, 0);
  if (socketFD == -1) {
    *errPtr = ZKAsyncSocket::errnoErrorWithReason("Error in socket() function");
    return -1;
  }
  auto fail = [&](const char* reason) {
    *errPtr = ZKAsyncSocket::errnoErrorWithReason(reason);
    ::close(socketFD);
    return -1;
  };
  // Non-blocking mode lets the accept loop in the source handler end when accept() returns -1 once
  // the queue is drained, instead of blocking the socket queue.
  if (fcntl(socketFD, F_SETFL, O_NONBLOCK) == -1) {
    return fail("Error enabling non-blocking IO on socket (fcntl)");
  }
  int reuseOn = 1;
  // Address reuse lets bind() succeed on a port still held by connections left over from an
  // earlier listener.
  if (setsockopt(socketFD, SOL_SOCKET, SO_REUSEADDR, &reuseOn, sizeof reuseOn) == -1) {
    return fail("Error enabling address reuse (setsockopt)");
  }
  if (domain == AF_INET6) {
    // IPv4 has its own descriptor on the same port.
    int v6Only = 1;
    setsockopt(socketFD, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
  }
  if (::bind(socketFD, reinterpret_cast<const sockaddr*>(interfaceAddr.data()),
             static_cast<socklen_t>(interfaceAddr.size())) == -1) {
    return fail("Error in bind() function");
  }
  if (::listen(socketFD, kListenBacklog) == -1) return fail("Error in listen() function");
  return socketFD;
}

// Connections waiting in a listening descriptor's accept queue.
unsigned long PendingConnections(int socketFD) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // If the query fails the count is 0, and the accept loop still tries exactly one accept() per
  // event.
  if (getsockopt(socketFD, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_unacked;  // the accept queue's length on a listener
}

}  // namespace

bool ZKAsyncSocket::acceptOnPort_error(uint16_t port, ZKErrorPtr* errPtr) {
  return acceptOnInterface_port_error(std::nullopt, port, errPtr);
}

bool ZKAsyncSocket::acceptOnInterface_port_error(const std::optional<std::string>& inInterface,
                                                 uint16_t port, ZKErrorPtr* errPtr) {
  // The description is copied so the block below reads a local value.
  const std::optional<std::string> interface = inInterface;
  bool result = false;
  ZKErrorPtr err;

  onSocketQueueSync([&] {
    // delegate_ is weak: a destroyed delegate counts as none.
    if (!delegate_.lock()) {
      err = badConfigError("Attempting to accept without a delegate. Set a delegate first.");
      return;
    }
    if (!delegateQueue_) {
      err = badConfigError(
          "Attempting to accept without a delegate queue. Set a delegate queue first.");
      return;
    }
    const bool isIPv4Disabled = (config_ & kIPv4Disabled) != 0;
    const bool isIPv6Disabled = (config_ & kIPv6Disabled) != 0;
    if (isIPv4Disabled && isIPv6Disabled) {
      err = badConfigError(
          "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
      return;
    }
    // kSocketStarted is set at the end of a successful call and cleared by closeWithError, so a
    // second accept needs a disconnect first.
    if (flags_ & kSocketStarted) {
      err = badConfigError(
          "Attempting to accept while connected or accepting connections. Disconnect first.");
      return;
    }

    readQueue_.clear();
    writeQueue_.clear();

    std::optional<ZKSocketBytes> interface4;
    std::optional<ZKSocketBytes> interface6;
    // Either output may stay empty, for example when the named interface has only one address
    // family.
    getInterfaceAddress4_address6_fromDescription_port(&interface4, &interface6, interface, port);
    if (!interface4 && !interface6) {
      err = badParamError(
          "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
      return;
    }
    if (isIPv4Disabled && !interface6) {
      err = badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
      return;
    }
    if (isIPv6Disabled && !interface4) {
      err = badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
      return;
    }

    // For example, with IPv6 disabled and an interface that resolves to both families, only the
    // IPv4 descriptor is created.
    const bool enableIPv4 = !isIPv4Disabled && interface4;
    const bool enableIPv6 = !isIPv6Disabled && interface6;

    if (enableIPv4) {
      socket4FD_ = CreateListenSocket(AF_INET, *interface4, &err);
      if (socket4FD_ == -1) return;
    }
    if (enableIPv6) {
      // With port 0 each bind would pick its own ephemeral port. Copying the one chosen for IPv4
      // makes both listeners share it, so IPv4 must be bound first.
      if (enableIPv4 && port == 0) {
        // Both families listen on the port the system gave IPv4.
        auto* addr6 = reinterpret_cast<sockaddr_in6*>(interface6->data());
        addr6->sin6_port = htons(localPort4());
      }
      socket6FD_ = CreateListenSocket(AF_INET6, *interface6, &err);
      if (socket6FD_ == -1) {
        // A failed IPv6 listener also closes the IPv4 one, so the call either leaves both
        // listening or neither, and kSocketStarted stays clear.
        if (socket4FD_ != -1) ::close(socket4FD_);
        socket4FD_ = -1;
        return;
      }
    }

    // The handler holds only a weak reference, so a pending source does not keep the socket alive;
    // once it is gone, events are ignored.
    std::weak_ptr<ZKAsyncSocket> weakSelf = weak_from_this();
    auto makeAcceptSource = [&](int socketFD) {
      dispatch_source_t source = dispatch_source_create(
          DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(socketFD), 0, socketQueue_);
      dispatch_source_set_event_handler(source, [weakSelf, socketFD] {
        ZKAsyncSocketPtr self = weakSelf.lock();
        if (!self) return;
        // Every connection waiting now is taken in this one event.
        const unsigned long numPendingConnections = PendingConnections(socketFD);
        unsigned long i = 0;
        // Stops at the first failed accept or after the counted connections. For example, with 3
        // pending, i goes 1, 2, 3 and the loop ends after the third accept.
        while (self->doAccept(socketFD) && (++i < numPendingConnections)) {
        }
      });
      // The descriptor is closed only when the source is cancelled, which closeWithError does,
      // rather than by closing it directly.
      dispatch_source_set_cancel_handler(source, [socketFD] { ::close(socketFD); });
      dispatch_resume(source);
      return source;
    };
    if (enableIPv4) accept4Source_ = makeAcceptSource(socket4FD_);
    if (enableIPv6) accept6Source_ = makeAcceptSource(socket6FD_);

    flags_ |= kSocketStarted;
    result = true;
  });

  // err is copied out only on failure and only when the caller passed a place for it.
  if (!result && errPtr) *errPtr = err;
  return result;
}

bool ZKAsyncSocket::doAccept(int parentSocketFD) {
  int socketType;
  int childSocketFD;
  ZKSocketBytes childSocketAddress;

  // The family is chosen by matching the IPv4 listener; any other descriptor is treated as IPv6.
  if (parentSocketFD == socket4FD_) {
    socketType = AF_INET;
    sockaddr_in addr{};
    socklen_t addrLen = sizeof addr;
    childSocketFD = ::accept(parentSocketFD, reinterpret_cast<sockaddr*>(&addr), &addrLen);
    if (childSocketFD == -1) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(&addr);
    // accept() reports the peer's full address length, which can exceed the buffer, so at most the
    // buffer's size is copied.
    childSocketAddress.assign(p, p + std::min<socklen_t>(addrLen, sizeof addr));
  } else {
    socketType = AF_INET6;
    sockaddr_in6 addr{};
    socklen_t addrLen = sizeof addr;
    childSocketFD = ::accept(parentSocketFD, reinterpret_cast<sockaddr*>(&addr), &addrLen);
    if (childSocketFD == -1) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(&addr);
    childSocketAddress.assign(p, p + std::min<socklen_t>(addrLen, sizeof addr));
  }

  if (fcntl(childSocketFD, F_SETFL, O_NONBLOCK) == -1) {
    ::close(childSocketFD);
    return false;
  }
  // Writes to a closed peer fail with EPIPE: every send passes MSG_NOSIGNAL,
  // since Linux has no per-socket switch for the signal.

  DelegatePtr theDelegate = delegate_.lock();
  // Returning true here keeps the accept loop draining the queue even though the connection is
  // dropped.
  if (!delegateQueue_ || !theDelegate) {
    // Nobody to hand the connection to.
    ::close(childSocketFD);
    return true;
  }

  // Requires that this socket is owned by a shared_ptr; the captured pointer keeps the listener
  // alive until the delegate has been told.
  ZKAsyncSocketPtr self = shared_from_this();
  dispatch_queue_t theDelegateQueue = delegateQueue_;
  dispatch_async(theDelegateQueue, [self, theDelegate, theDelegateQueue, childSocketAddress,
                                    childSocketFD, socketType] {
    // The delegate chooses the queue the new socket will run on.
    dispatch_queue_t childSocketQueue =
        theDelegate->newSocketQueueForConnectionFromAddress_onSocket(childSocketAddress, self);
    auto acceptedSocket = ZKAsyncSocket::initWithDelegate_delegateQueue_socketQueue(
        theDelegate, theDelegateQueue, childSocketQueue);
    childSocketQueue.reset();
    // Nobody else can reach the new socket yet, but its fields belong to its
    // queue: fill them in there.
    dispatch_sync(acceptedSocket->socketQueue_, [&] {
      if (socketType == AF_INET) {
        acceptedSocket->socket4FD_ = childSocketFD;
      } else {
        acceptedSocket->socket6FD_ = childSocketFD;
      }
      // Marking the child started and connected means its own closeWithError will later notify the
      // delegate of its disconnect.
      acceptedSocket->flags_ = kSocketStarted | kConnected;
    });
    dispatch_async(acceptedSocket->socketQueue_, [acceptedSocket, childSocketFD] {
      // Read and write sources are set up asynchronously on the child's queue, after its
      // descriptor and flags are in place.
      acceptedSocket->setupReadAndWriteSourcesForNewlyConnectedSocket(childSocketFD);
    });
    // Runs on the delegate queue, so the delegate receives the new socket on the same queue as its
    // other callbacks.
    theDelegate->socket_didAcceptNewSocket(self, acceptedSocket);
  });
  return true;
}
