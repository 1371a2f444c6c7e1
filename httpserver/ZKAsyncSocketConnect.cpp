// Connecting out: name lookup and the blocking connect run on a worker
// queue; their results come back to the socket queue tagged with the attempt
// they belong to (connectIndex), and results of ended attempts are dropped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "httpserver/ZKAsyncSocket.h"

namespace {

// Held only while gResolver is read or replaced, never while a lookup runs.
std::mutex gResolverMutex;
// Process-wide lookup hook shared by every socket; while it is empty, lookups go to getaddrinfo.
ZKAsyncSocket::AddressResolver gResolver;

// Appends each address getaddrinfo returns, in its order, as raw sockaddr bytes of that entry's
// own length, then returns 0; on failure it returns the nonzero getaddrinfo code and appends
// nothing. Only stream TCP results are asked for, of either family.
int SystemResolve(const std::string& host, uint16_t port, std::vector<ZKSocketBytes>* addresses) {
  // Eight bytes hold the longest port text, "65535", plus its terminator.
  char portText[8];
  snprintf(portText, sizeof portText, "%hu", port);
  addrinfo hints{};
  hints.ai_family = PF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res0 = nullptr;
  int gai_error = getaddrinfo(host.c_str(), portText, &hints, &res0);
  if (gai_error) return gai_error;
  for (addrinfo* res = res0; res; res = res->ai_next) {
    const auto* p = reinterpret_cast<const uint8_t*>(res->ai_addr);
    addresses->emplace_back(p, p + res->ai_addrlen);
  }
  freeaddrinfo(res0);
  return 0;
}

// Copies the hook under the lock and calls it after the lock is released, so lookups from several
// sockets run side by side and a hook may itself call setAddressResolver without blocking on
// gResolverMutex. The hook's return value is read as a getaddrinfo code, with 0 meaning success.
int Resolve(const std::string& host, uint16_t port, std::vector<ZKSocketBytes>* addresses) {
  ZKAsyncSocket::AddressResolver resolver;
  {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    resolver = gResolver;
  }
  return resolver ? resolver(host, port, addresses) : SystemResolve(host, port, addresses);
}

// Reads the family field of raw address bytes; anything shorter than a sockaddr gives AF_UNSPEC.
// memcpy is used because the byte buffer need not be aligned for sa_family_t.
sa_family_t FamilyOf(const ZKSocketBytes& address) {
  sa_family_t family = AF_UNSPEC;
  if (address.size() >= sizeof(sockaddr)) {
    std::memcpy(&family, address.data() + offsetof(sockaddr, sa_family), sizeof family);
  }
  return family;
}

// Copies the whole record, padding included, so the result is always exactly sizeof(T) bytes long.
template <class T>
ZKSocketBytes BytesOf(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return ZKSocketBytes(p, p + sizeof(T));
}

}  // namespace

// Takes effect for lookups that reach Resolve afterwards; a lookup that has already copied the
// hook keeps using the copy it took.
void ZKAsyncSocket::setAddressResolver(AddressResolver resolver) {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  gResolver = std::move(resolver);
}

// A timeout of -1 makes startConnectTimeout skip the timer, so this connect waits as long as the
// lookup and connect take.
bool ZKAsyncSocket::connectToHost_onPort_error(const std::string& host, uint16_t port,
                                               ZKErrorPtr* errPtr) {
  return connectToHost_onPort_withTimeout_error(host, port, -1, errPtr);
}

bool ZKAsyncSocket::connectToHost_onPort_withTimeout_error(const std::string& host, uint16_t port,
                                                           double timeout, ZKErrorPtr* errPtr) {
  return connectToHost_onPort_viaInterface_withTimeout_error(host, port, std::nullopt, timeout,
                                                             errPtr);
}

// As with the host overloads, -1 here means no connect timer.
bool ZKAsyncSocket::connectToAddress_error(const ZKSocketBytes& remoteAddr, ZKErrorPtr* errPtr) {
  return connectToAddress_viaInterface_withTimeout_error(remoteAddr, std::nullopt, -1, errPtr);
}

bool ZKAsyncSocket::connectToAddress_withTimeout_error(const ZKSocketBytes& remoteAddr,
                                                       double timeout, ZKErrorPtr* errPtr) {
  return connectToAddress_viaInterface_withTimeout_error(remoteAddr, std::nullopt, timeout, errPtr);
}

// Validates on the socket queue, marks the socket started, hands the lookup to a global worker
// queue and arms the timer; the actual connect begins later in
// lookup_didSucceedWithAddress4_address6. A true return only means the attempt started; its
// outcome reaches the delegate or closeWithError.
bool ZKAsyncSocket::connectToHost_onPort_viaInterface_withTimeout_error(
    const std::optional<std::string>& inHost, uint16_t port,
    const std::optional<std::string>& inInterface, double timeout, ZKErrorPtr* errPtr) {
  const std::optional<std::string> host = inHost;
  const std::optional<std::string> interface = inInterface;
  bool result = false;
  ZKErrorPtr err;

  onSocketQueueSync([&] {
    // Both a missing host and "" are rejected before any state changes.
    if (!host || host->empty()) {
      err = badParamError(
          "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
      return;
    }
    // Fails when already started, when the delegate or delegate queue is missing, when both
    // families are off, or when the interface cannot be found; err carries the reason.
    if (!preConnectWithInterface_error(interface, &err)) return;

    // Set before the lookup runs, so a second connect call made meanwhile fails in
    // preConnectWithInterface_error.
    flags_ |= kSocketStarted;

    // The lookup blocks: it runs on a worker and reports back to the socket
    // queue with the attempt it belongs to.
    ZKAsyncSocketPtr self = shared_from_this();
    // The index and a copy of the host are captured by value for the worker; the result is later
    // matched against connectIndex_ on the socket queue.
    const int aConnectIndex = connectIndex_;
    const std::string hostCpy = *host;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [self, aConnectIndex, hostCpy, port] {
      std::optional<ZKSocketBytes> address4;
      std::optional<ZKSocketBytes> address6;
      ZKErrorPtr error;
      // These two names skip both the hook and getaddrinfo: both loopback addresses are built
      // directly with the requested port.
      if (hostCpy == "localhost" || hostCpy == "loopback") {
        sockaddr_in nativeAddr4{};
        nativeAddr4.sin_family = AF_INET;
        nativeAddr4.sin_port = htons(port);
        nativeAddr4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 nativeAddr6{};
        nativeAddr6.sin6_family = AF_INET6;
        nativeAddr6.sin6_port = htons(port);
        nativeAddr6.sin6_addr = in6addr_loopback;
        address4 = BytesOf(nativeAddr4);
        address6 = BytesOf(nativeAddr6);
      } else {
        std::vector<ZKSocketBytes> addresses;
        int gai_error = Resolve(hostCpy, port, &addresses);
        if (gai_error) {
          error = gaiError(gai_error);
        } else {
          // Keeps the first IPv4 and the first IPv6 entry, each only if long enough for its
          // record; later entries of a family already chosen, and other families, are ignored. The
          // disabled-family settings are not applied here but when the result arrives on the
          // socket queue.
          for (const ZKSocketBytes& address : addresses) {
            const sa_family_t family = FamilyOf(address);
            if (!address4 && family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
              address4 = address;
            } else if (!address6 && family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
              address6 = address;
            }
          }
          // A lookup that succeeded yet gave neither usable family is reported as EAI_FAIL.
          if (!address4 && !address6) error = gaiError(EAI_FAIL);
        }
      }
      // self keeps the socket alive until the result handler has run, even if every other owner
      // lets go meanwhile.
      dispatch_async(self->socketQueue_, [self, aConnectIndex, address4, address6, error] {
        if (error) {
          self->lookup_didFail(aConnectIndex, error);
        } else {
          self->lookup_didSucceedWithAddress4_address6(aConnectIndex, address4, address6);
        }
      });
    });

    // Covers the whole attempt, lookup and connect together; didConnect and lookup_didFail end it.
    startConnectTimeout(timeout);
    result = true;
  });

  // errPtr may be null; on success it is left untouched.
  if (!result && errPtr) *errPtr = err;
  return result;
}

// Takes a raw sockaddr, so there is no lookup: the connect is handed to a worker before this
// returns, and kSocketStarted is set only after that hand-off succeeded.
bool ZKAsyncSocket::connectToAddress_viaInterface_withTimeout_error(
    const ZKSocketBytes& inRemoteAddr, const std::optional<std::string>& inInterface,
    double timeout, ZKErrorPtr* errPtr) {
  const ZKSocketBytes remoteAddr = inRemoteAddr;
  const std::optional<std::string> interface = inInterface;
  bool result = false;
  ZKErrorPtr err;

  onSocketQueueSync([&] {
    std::optional<ZKSocketBytes> address4;
    std::optional<ZKSocketBytes> address6;
    // The size check comes first so FamilyOf can read the family; the sizes must then match
    // exactly, so an AF_INET buffer longer than sockaddr_in is rejected.
    if (remoteAddr.size() >= sizeof(sockaddr_in)) {
      const sa_family_t family = FamilyOf(remoteAddr);
      if (family == AF_INET6 && remoteAddr.size() == sizeof(sockaddr_in6)) {
        address6 = remoteAddr;
      } else if (family == AF_INET && remoteAddr.size() == sizeof(sockaddr_in)) {
        address4 = remoteAddr;
      }
    }
    if (!address4 && !address6) {
      err = badParamError("A valid IPv4 or IPv6 address was not given");
      return;
    }
    // These checks run before preConnectWithInterface_error, so a disabled family is reported as a
    // bad parameter ahead of any configuration error.
    if (address4 && (config_ & kIPv4Disabled)) {
      err = badParamError("IPv4 has been disabled and an IPv4 address was passed.");
      return;
    }
    if (address6 && (config_ & kIPv6Disabled)) {
      err = badParamError("IPv6 has been disabled and an IPv6 address was passed.");
      return;
    }
    if (!preConnectWithInterface_error(interface, &err)) return;
    if (!connectWithAddress4_address6_error(address4, address6, &err)) return;

    flags_ |= kSocketStarted;
    startConnectTimeout(timeout);
    result = true;
  });

  if (!result && errPtr) *errPtr = err;
  return result;
}

// Checks run in a fixed order and the first failure wins: delegate, delegate queue, already
// started, both families off, then the interface. On success it stores the interface's bind
// addresses and empties the read and write queues, so requests queued before the connect are
// discarded.
bool ZKAsyncSocket::preConnectWithInterface_error(const std::optional<std::string>& interface,
                                                  ZKErrorPtr* errPtr) {
  // The delegate is held weakly; one that has already been destroyed counts as missing.
  if (!delegate_.lock()) {
    if (errPtr) {
      *errPtr = badConfigError("Attempting to connect without a delegate. Set a delegate first.");
    }
    return false;
  }
  if (!delegateQueue_) {
    if (errPtr) {
      *errPtr = badConfigError(
          "Attempting to connect without a delegate queue. Set a delegate queue first.");
    }
    return false;
  }
  if (flags_ & kSocketStarted) {
    if (errPtr) {
      *errPtr = badConfigError(
          "Attempting to connect while connected or accepting connections. Disconnect first.");
    }
    return false;
  }
  const bool isIPv4Disabled = (config_ & kIPv4Disabled) != 0;
  const bool isIPv6Disabled = (config_ & kIPv6Disabled) != 0;
  if (isIPv4Disabled && isIPv6Disabled) {
    if (errPtr) {
      *errPtr = badConfigError(
          "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
    }
    return false;
  }
  if (interface) {
    std::optional<ZKSocketBytes> interface4;
    std::optional<ZKSocketBytes> interface6;
    // Port 0 lets a port written in the description, such as "en1:8080", take effect; without one
    // the bind uses port 0.
    getInterfaceAddress4_address6_fromDescription_port(&interface4, &interface6, interface, 0);
    if (!interface4 && !interface6) {
      if (errPtr) {
        *errPtr = badParamError(
            "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
      }
      return false;
    }
    // With IPv4 off only IPv6 can be used, so the interface must have an IPv6 address; the next
    // check is the mirror case.
    if (isIPv4Disabled && !interface6) {
      if (errPtr) {
        *errPtr =
            badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
      }
      return false;
    }
    if (isIPv6Disabled && !interface4) {
      if (errPtr) {
        *errPtr =
            badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
      }
      return false;
    }
    // connectWithAddress4_address6_error binds to the one of these that matches the family it
    // picks.
    connectInterface4_ = interface4;
    connectInterface6_ = interface6;
  }
  readQueue_.clear();
  writeQueue_.clear();
  return true;
}

// Runs on the socket queue with the lookup's result; the disabled-family settings are read now, so
// a change made while the lookup ran still applies.
void ZKAsyncSocket::lookup_didSucceedWithAddress4_address6(
    int aConnectIndex, const std::optional<ZKSocketBytes>& inAddress4,
    const std::optional<ZKSocketBytes>& inAddress6) {
  if (aConnectIndex != connectIndex_) return;  // an ended attempt
  std::optional<ZKSocketBytes> address4 = inAddress4;
  std::optional<ZKSocketBytes> address6 = inAddress6;
  const bool isIPv4Disabled = (config_ & kIPv4Disabled) != 0;
  const bool isIPv6Disabled = (config_ & kIPv6Disabled) != 0;
  // Example: with IPv4 disabled, a result holding only an IPv4 address closes here, while one
  // holding both drops the IPv4 address below and connects over IPv6.
  if (isIPv4Disabled && !address6) {
    closeWithError(otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if (isIPv6Disabled && !address4) {
    closeWithError(otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  if (isIPv4Disabled) address4.reset();
  if (isIPv6Disabled) address6.reset();
  if (!address4 && !address6) {
    // Both protocols were switched off while the lookup ran.
    closeWithError(badConfigError(
        "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."));
    return;
  }

  ZKErrorPtr err;
  // A failure to create, bind or start the connect closes the socket with that error.
  if (!connectWithAddress4_address6_error(address4, address6, &err)) closeWithError(err);
}

// Stale failures are dropped like stale successes; a current one stops the timer before closing.
void ZKAsyncSocket::lookup_didFail(int aConnectIndex, const ZKErrorPtr& error) {
  if (aConnectIndex != connectIndex_) return;
  endConnectTimeout();
  closeWithError(error);
}

// Creates a socket of the chosen family, binds it when an interface was set, stores it in
// socket4FD_ or socket6FD_, and runs the blocking connect on a global worker queue; its outcome
// comes back to didConnect or didNotConnect_error. true only means the connect was started.
bool ZKAsyncSocket::connectWithAddress4_address6_error(const std::optional<ZKSocketBytes>& address4,
                                                       const std::optional<ZKSocketBytes>& address6,
                                                       ZKErrorPtr* errPtr) {
  if (!address4 && !address6) {
    if (errPtr) *errPtr = badParamError("A valid IPv4 or IPv6 address was not given");
    return false;
  }
  const bool preferIPv6 = (config_ & kPreferIPv6) != 0;
  // Example: only IPv6 given gives IPv6; both given with kPreferIPv6 gives IPv6; both given
  // without it gives IPv4. So IPv4 wins by default whenever it is present.
  const bool useIPv6 = !address4 || (preferIPv6 && address6);
  const ZKSocketBytes& address = useIPv6 ? *address6 : *address4;
  const std::optional<ZKSocketBytes>& connectInterface = useIPv6 ? connectInterface6_ : connectInterface4_;

  // One descriptor per attempt; the other family's field is left as it was.
  const int socketFD = ::socket(useIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (socketFD == -1) {
    if (errPtr) *errPtr = errnoErrorWithReason("Error in socket() function");
    return false;
  }
  (useIPv6 ? socket6FD_ : socket4FD_) = socketFD;

  if (connectInterface) {
    // SO_REUSEADDR is set only when binding to a fixed nonzero port; with port 0 the system picks
    // a free one.
    if (portFromAddress(*connectInterface) > 0) {
      int reuseOn = 1;
      setsockopt(socketFD, SOL_SOCKET, SO_REUSEADDR, &reuseOn, sizeof reuseOn);
    }
    // On bind failure the descriptor is closed and its field reset to -1, so later queries see no
    // socket.
    if (::bind(socketFD, reinterpret_cast<const sockaddr*>(connectInterface->data()),
               static_cast<socklen_t>(connectInterface->size())) != 0) {
      if (errPtr) *errPtr = errnoErrorWithReason("Error in bind() function");
      ::close(socketFD);
      (useIPv6 ? socket6FD_ : socket4FD_) = -1;
      return false;
    }
  }
  // No SIGPIPE: every send passes MSG_NOSIGNAL.

  // The worker connects its own duplicate of the descriptor, so a close in
  // the meantime can never make it connect a reused descriptor number.
  const int workerFD = fcntl(socketFD, F_DUPFD_CLOEXEC, 0);
  // The duplicate refers to the same open socket as socketFD, so connecting through it connects
  // socketFD as well; the worker closes only its duplicate.
  if (workerFD == -1) {
    if (errPtr) *errPtr = errnoErrorWithReason("Error in socket() function");
    ::close(socketFD);
    (useIPv6 ? socket6FD_ : socket4FD_) = -1;
    return false;
  }
  ZKAsyncSocketPtr self = shared_from_this();
  const int aConnectIndex = connectIndex_;
  // address is captured by value, so the worker holds its own copy of the bytes.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [self, aConnectIndex, workerFD, address] {
    // Blocks the worker until the connect finishes or fails; socketFD is still in blocking mode at
    // this point.
    int result = ::connect(workerFD, reinterpret_cast<const sockaddr*>(address.data()),
                           static_cast<socklen_t>(address.size()));
    ZKErrorPtr error;
    if (result != 0) error = errnoErrorWithReason("Error in connect() function");
    ::close(workerFD);
    // The outcome carries the attempt index, so didConnect and didNotConnect_error can drop it if
    // that attempt has ended.
    dispatch_async(self->socketQueue_, [self, aConnectIndex, error] {
      if (error) {
        self->didNotConnect_error(aConnectIndex, error);
      } else {
        self->didConnect(aConnectIndex);
      }
    });
  });
  return true;
}

// Order matters: the timer is stopped before the delegate is told, the descriptor becomes
// non-blocking only after the worker's blocking connect, and the sources exist before queued reads
// and writes are tried.
void ZKAsyncSocket::didConnect(int aConnectIndex) {
  if (aConnectIndex != connectIndex_) return;
  flags_ |= kConnected;
  endConnectTimeout();

  const std::optional<std::string> host = connectedHost();
  const uint16_t port = connectedPort();
  // The delegate gets an empty host and port 0 when the peer address cannot be read.
  notifyDelegate([host, port](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
    d.socket_didConnectToHost_port(sock, host.value_or(std::string()), port);
  });

  // IPv4's descriptor is taken when set, otherwise IPv6's.
  const int socketFD = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
  // Failing here closes the socket after the delegate has already been told it connected.
  if (fcntl(socketFD, F_SETFL, O_NONBLOCK) == -1) {
    closeWithError(otherError("Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  setupReadAndWriteSourcesForNewlyConnectedSocket(socketFD);
  // Reads and writes queued while the connect was pending are served now that the sources exist.
  maybeDequeueRead();
  maybeDequeueWrite();
}

void ZKAsyncSocket::didNotConnect_error(int aConnectIndex, const ZKErrorPtr& error) {
  if (aConnectIndex != connectIndex_) return;
  closeWithError(error);
}

void ZKAsyncSocket::startConnectTimeout(double timeout) {
  // Negative and NaN timeouts both fail this test, so the -1 passed by the shorter overloads arms
  // no timer.
  if (!(timeout >= 0.0)) return;
  // Any earlier timer is cancelled first, so only one can fire.
  if (connectTimer_) dispatch_source_cancel(connectTimer_);
  connectTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, socketQueue_);
  // The timer holds the socket weakly, so a pending timer does not keep it alive; once the socket
  // is gone the handler does nothing.
  std::weak_ptr<ZKAsyncSocket> weakSelf = weak_from_this();
  dispatch_source_set_event_handler(connectTimer_, [weakSelf] {
    if (ZKAsyncSocketPtr self = weakSelf.lock()) self->doConnectTimeout();
  });
  // DISPATCH_TIME_FOREVER as the interval makes the timer fire once.
  dispatch_source_set_timer(connectTimer_, timeAfterSeconds(timeout), DISPATCH_TIME_FOREVER, 0);
  dispatch_resume(connectTimer_);
}

// The timer is ended before the socket closes with connectTimeoutError.
void ZKAsyncSocket::doConnectTimeout() {
  endConnectTimeout();
  closeWithError(connectTimeoutError());
}
