// State and address queries, readiness sources, queue marking and the
// address utilities of the socket.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "httpserver/ZKAsyncSocket.h"
#include "platform/foundation/Text.h"

namespace {

// The whole record, padding included, copied into exactly sizeof(T) bytes.
template <class T>
ZKSocketBytes BytesOf(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return ZKSocketBytes(p, p + sizeof(T));
}

}  // namespace

// --- State queries -------------------------------------------------------------------

bool ZKAsyncSocket::isDisconnected() {
  // True only while kSocketStarted is clear, so a socket still waiting on a lookup or connect is
  // neither disconnected nor connected.
  bool result = false;
  onSocketQueueSync([&] { result = (flags_ & kSocketStarted) == 0; });
  return result;
}

// kConnected is set by didConnect and adoptConnectedSocket_family, not when a connect is merely
// started.
bool ZKAsyncSocket::isConnected() {
  bool result = false;
  onSocketQueueSync([&] { result = (flags_ & kConnected) != 0; });
  return result;
}

// Reads the peer on the socket queue; IPv4 is tried first, and with no descriptor the result is
// empty.
std::optional<std::string> ZKAsyncSocket::connectedHost() {
  std::optional<std::string> result;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      result = connectedHostFromSocket4(socket4FD_);
    } else if (socket6FD_ != -1) {
      result = connectedHostFromSocket6(socket6FD_);
    }
  });
  return result;
}

// 0 means either no descriptor or a peer address that could not be read.
uint16_t ZKAsyncSocket::connectedPort() {
  uint16_t result = 0;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      result = connectedPortFromSocket4(socket4FD_);
    } else if (socket6FD_ != -1) {
      result = connectedPortFromSocket6(socket6FD_);
    }
  });
  return result;
}

std::optional<std::string> ZKAsyncSocket::localHost() {
  std::optional<std::string> result;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      result = localHostFromSocket4(socket4FD_);
    } else if (socket6FD_ != -1) {
      result = localHostFromSocket6(socket6FD_);
    }
  });
  return result;
}

uint16_t ZKAsyncSocket::localPort() {
  uint16_t result = 0;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      result = localPortFromSocket4(socket4FD_);
    } else if (socket6FD_ != -1) {
      result = localPortFromSocket6(socket6FD_);
    }
  });
  return result;
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// Fills a Record via getpeername or getsockname and returns all sizeof(Record) bytes, whatever
// length the call reported; nullopt when the call fails.
template <class Record>
std::optional<ZKSocketBytes> AddressOf(int fd, NameCall call) {
  Record record{};
  socklen_t length = sizeof record;
  if (call(fd, reinterpret_cast<sockaddr*>(&record), &length) != 0) return std::nullopt;
  return BytesOf(record);
}

}  // namespace

// When both descriptors are set and both calls succeed, the IPv6 result is read second and wins.
std::optional<ZKSocketBytes> ZKAsyncSocket::connectedAddress() {
  std::optional<ZKSocketBytes> result;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      if (auto a = AddressOf<sockaddr_in>(socket4FD_, ::getpeername)) result = a;
    }
    if (socket6FD_ != -1) {
      if (auto a = AddressOf<sockaddr_in6>(socket6FD_, ::getpeername)) result = a;
    }
  });
  return result;
}

std::optional<ZKSocketBytes> ZKAsyncSocket::localAddress() {
  std::optional<ZKSocketBytes> result;
  onSocketQueueSync([&] {
    if (socket4FD_ != -1) {
      if (auto a = AddressOf<sockaddr_in>(socket4FD_, ::getsockname)) result = a;
    }
    if (socket6FD_ != -1) {
      if (auto a = AddressOf<sockaddr_in6>(socket6FD_, ::getsockname)) result = a;
    }
  });
  return result;
}

// Tells which family's descriptor is set, not whether it is connected.
bool ZKAsyncSocket::isIPv4() {
  bool result = false;
  onSocketQueueSync([&] { result = socket4FD_ != -1; });
  return result;
}

bool ZKAsyncSocket::isIPv6() {
  bool result = false;
  onSocketQueueSync([&] { result = socket6FD_ != -1; });
  return result;
}

bool ZKAsyncSocket::isSecure() {
  bool result = false;
  onSocketQueueSync([&] { result = (flags_ & kSocketSecure) != 0; });
  return result;
}

// True unless kAllowHalfDuplexConnection is set; both settings share that one bit, read inverted
// here.
bool ZKAsyncSocket::autoDisconnectOnClosedReadStream() {
  bool result = false;
  onSocketQueueSync([&] { result = (config_ & kAllowHalfDuplexConnection) == 0; });
  return result;
}

void ZKAsyncSocket::setAutoDisconnectOnClosedReadStream(bool flag) {
  // Queued to the socket queue: true clears kAllowHalfDuplexConnection, false sets it.
  onSocketQueueAsync([this, flag] {
    if (flag) {
      config_ &= static_cast<uint16_t>(~kAllowHalfDuplexConnection);
    } else {
      config_ |= kAllowHalfDuplexConnection;
    }
  });
}

// --- Per-family queries ------------------------------------------------------------

std::optional<std::string> ZKAsyncSocket::connectedHost4() {
  // The per-family queries read the descriptor fields directly, without the queue hop the public
  // queries make; each gives nullopt or 0 when its family's descriptor is -1.
  if (socket4FD_ != -1) return connectedHostFromSocket4(socket4FD_);
  return std::nullopt;
}

std::optional<std::string> ZKAsyncSocket::connectedHost6() {
  if (socket6FD_ != -1) return connectedHostFromSocket6(socket6FD_);
  return std::nullopt;
}

uint16_t ZKAsyncSocket::connectedPort4() {
  return socket4FD_ != -1 ? connectedPortFromSocket4(socket4FD_) : 0;
}

uint16_t ZKAsyncSocket::connectedPort6() {
  return socket6FD_ != -1 ? connectedPortFromSocket6(socket6FD_) : 0;
}

std::optional<std::string> ZKAsyncSocket::localHost4() {
  if (socket4FD_ != -1) return localHostFromSocket4(socket4FD_);
  return std::nullopt;
}

std::optional<std::string> ZKAsyncSocket::localHost6() {
  if (socket6FD_ != -1) return localHostFromSocket6(socket6FD_);
  return std::nullopt;
}

uint16_t ZKAsyncSocket::localPort4() { return socket4FD_ != -1 ? localPortFromSocket4(socket4FD_) : 0; }

uint16_t ZKAsyncSocket::localPort6() { return socket6FD_ != -1 ? localPortFromSocket6(socket6FD_) : 0; }

namespace {

// Like AddressOf but returns the typed record for the host and port helpers; nullopt when the call
// fails, e.g. getpeername on an unconnected descriptor.
template <class Record>
std::optional<Record> RecordOf(int fd, NameCall call) {
  Record record{};
  socklen_t length = sizeof record;
  if (call(fd, reinterpret_cast<sockaddr*>(&record), &length) != 0) return std::nullopt;
  return record;
}

}  // namespace

std::optional<std::string> ZKAsyncSocket::connectedHostFromSocket4(int socketFD) {
  auto r = RecordOf<sockaddr_in>(socketFD, ::getpeername);
  if (!r) return std::nullopt;
  // A failed getpeername gives nullopt, whereas a failed inet_ntop inside hostFromSockaddr4 gives
  // an empty string.
  return hostFromSockaddr4(&*r);
}

std::optional<std::string> ZKAsyncSocket::connectedHostFromSocket6(int socketFD) {
  auto r = RecordOf<sockaddr_in6>(socketFD, ::getpeername);
  if (!r) return std::nullopt;
  return hostFromSockaddr6(&*r);
}

uint16_t ZKAsyncSocket::connectedPortFromSocket4(int socketFD) {
  auto r = RecordOf<sockaddr_in>(socketFD, ::getpeername);
  // A failed name call is folded into port 0.
  return r ? portFromSockaddr4(&*r) : 0;
}

uint16_t ZKAsyncSocket::connectedPortFromSocket6(int socketFD) {
  auto r = RecordOf<sockaddr_in6>(socketFD, ::getpeername);
  return r ? portFromSockaddr6(&*r) : 0;
}

std::optional<std::string> ZKAsyncSocket::localHostFromSocket4(int socketFD) {
  auto r = RecordOf<sockaddr_in>(socketFD, ::getsockname);
  if (!r) return std::nullopt;
  return hostFromSockaddr4(&*r);
}

std::optional<std::string> ZKAsyncSocket::localHostFromSocket6(int socketFD) {
  auto r = RecordOf<sockaddr_in6>(socketFD, ::getsockname);
  if (!r) return std::nullopt;
  return hostFromSockaddr6(&*r);
}

uint16_t ZKAsyncSocket::localPortFromSocket4(int socketFD) {
  auto r = RecordOf<sockaddr_in>(socketFD, ::getsockname);
  return r ? portFromSockaddr4(&*r) : 0;
}

uint16_t ZKAsyncSocket::localPortFromSocket6(int socketFD) {
  auto r = RecordOf<sockaddr_in6>(socketFD, ::getsockname);
  return r ? portFromSockaddr6(&*r) : 0;
}

// --- Queue marking and raw access ------------------------------------------------

void ZKAsyncSocket::markSocketQueueTargetQueue(const dispatch_queue_t& socketNewTargetQueue) {
  // Tags the queue under IsOnSocketQueueOrTargetQueueKey with this socket's pointer; unmark sets
  // the same key back to null.
  dispatch_queue_set_specific(socketNewTargetQueue, IsOnSocketQueueOrTargetQueueKey, this);
}

void ZKAsyncSocket::unmarkSocketQueueTargetQueue(const dispatch_queue_t& socketOldTargetQueue) {
  dispatch_queue_set_specific(socketOldTargetQueue, IsOnSocketQueueOrTargetQueueKey, nullptr);
}

// Runs block synchronously on the socket queue.
void ZKAsyncSocket::performBlock(const std::function<void()>& block) { onSocketQueueSync(block); }

int ZKAsyncSocket::socketFD() {
  // Off the socket queue this gives -1 even when a descriptor is open; IPv4 is checked first.
  if (!isOnSocketQueue()) return -1;
  return socket4FD_ != -1 ? socket4FD_ : socket6FD_;
}

int ZKAsyncSocket::socket4FD() { return isOnSocketQueue() ? socket4FD_ : -1; }

int ZKAsyncSocket::socket6FD() { return isOnSocketQueue() ? socket6FD_ : -1; }

std::shared_ptr<ZKSSLContext> ZKAsyncSocket::sslContext() {
  // Off the socket queue the context is withheld and null is returned.
  return isOnSocketQueue() ? sslContext_ : nullptr;
}

// --- Readiness sources -------------------------------------------------------------

void ZKAsyncSocket::setupReadAndWriteSourcesForNewlyConnectedSocket(int socketFD) {
  // Both sources watch the same descriptor and deliver on the socket queue; sources are created
  // suspended, and only the read source is resumed below.
  readSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ,
                                       static_cast<uintptr_t>(socketFD), 0, socketQueue_);
  writeSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_WRITE,
                                        static_cast<uintptr_t>(socketFD), 0, socketQueue_);

  // The handlers hold the socket weakly: the socket owns its sources.
  std::weak_ptr<ZKAsyncSocket> weakSelf = weak_from_this();
  dispatch_source_set_event_handler(readSource_, [weakSelf] {
    ZKAsyncSocketPtr self = weakSelf.lock();
    // The source field is checked so an event arriving after the field was cleared is ignored.
    if (!self || !self->readSource_) return;
    // For a read source the data is the byte count reported as readable; 0 on a readable
    // descriptor is taken as end of stream.
    self->socketFDBytesAvailable_ = dispatch_source_get_data(self->readSource_);
    if (self->socketFDBytesAvailable_ > 0) {
      self->doReadData();
    } else {
      self->doReadEOF();
    }
  });
  dispatch_source_set_event_handler(writeSource_, [weakSelf] {
    ZKAsyncSocketPtr self = weakSelf.lock();
    if (!self || !self->writeSource_) return;
    // A write event means the descriptor can take bytes again; the flag is set before doWriteData
    // so it can send.
    self->flags_ |= kSocketCanAcceptBytes;
    self->doWriteData();
  });

  // The descriptor is closed once, after both sources are cancelled.
  auto socketFDRefCount = std::make_shared<std::atomic<int>>(2);
  // Each cancel decrements the shared count and whichever source is cancelled second closes
  // socketFD. Example: read cancelled first, 2 to 1, no close; write cancelled next, 1 to 0,
  // close.
  auto cancelHandler = [socketFDRefCount, socketFD] {
    if (--*socketFDRefCount == 0) ::close(socketFD);
  };
  dispatch_source_set_cancel_handler(readSource_, cancelHandler);
  dispatch_source_set_cancel_handler(writeSource_, cancelHandler);

  // Reading is watched from the start; a fresh descriptor is taken to accept
  // bytes, so the write source waits suspended until a write needs it.
  socketFDBytesAvailable_ = 0;
  // The flags track the real suspension state so the suspend and resume helpers below stay
  // balanced.
  flags_ &= ~kReadSourceSuspended;
  dispatch_resume(readSource_);
  // The first write can be tried at once instead of waiting for the write source.
  flags_ |= kSocketCanAcceptBytes;
  flags_ |= kWriteSourceSuspended;
}

// Dispatch suspensions are counted and must be matched by resumes; the flag makes repeated calls
// no-ops, so at most one suspension per source is outstanding.
void ZKAsyncSocket::suspendReadSource() {
  if (!(flags_ & kReadSourceSuspended)) {
    dispatch_suspend(readSource_);
    flags_ |= kReadSourceSuspended;
  }
}

void ZKAsyncSocket::resumeReadSource() {
  if (flags_ & kReadSourceSuspended) {
    dispatch_resume(readSource_);
    flags_ &= ~kReadSourceSuspended;
  }
}

void ZKAsyncSocket::suspendWriteSource() {
  if (!(flags_ & kWriteSourceSuspended)) {
    dispatch_suspend(writeSource_);
    flags_ |= kWriteSourceSuspended;
  }
}

void ZKAsyncSocket::resumeWriteSource() {
  if (flags_ & kWriteSourceSuspended) {
    dispatch_resume(writeSource_);
    flags_ &= ~kWriteSourceSuspended;
  }
}

// Installs an already-connected descriptor: AF_INET6 goes to socket6FD_, any other family value to
// socket4FD_. flags_ is replaced wholesale, clearing every other bit, before the sources are set
// up; no delegate call is made.
void ZKAsyncSocket::adoptConnectedSocket_family(int socketFD, int family) {
  onSocketQueueSync([&] {
    if (family == AF_INET6) {
      socket6FD_ = socketFD;
    } else {
      socket4FD_ = socketFD;
    }
    flags_ = kSocketStarted | kConnected;
    setupReadAndWriteSourcesForNewlyConnectedSocket(socketFD);
  });
}

// --- Address utilities ---------------------------------------------------------------

std::string ZKAsyncSocket::hostFromSockaddr4(const sockaddr_in* sockaddr4) {
  char text[INET_ADDRSTRLEN];
  // An empty string stands for an address inet_ntop could not format.
  if (!inet_ntop(AF_INET, &sockaddr4->sin_addr, text, sizeof text)) return std::string();
  return text;
}

std::string ZKAsyncSocket::hostFromSockaddr6(const sockaddr_in6* sockaddr6) {
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &sockaddr6->sin6_addr, text, sizeof text)) return std::string();
  return text;
}

uint16_t ZKAsyncSocket::portFromSockaddr4(const sockaddr_in* sockaddr4) {
  // Converts the port from network to host byte order.
  return ntohs(sockaddr4->sin_port);
}

uint16_t ZKAsyncSocket::portFromSockaddr6(const sockaddr_in6* sockaddr6) {
  return ntohs(sockaddr6->sin6_port);
}

// Either out pointer may be null. IPv6 needs a full sockaddr_in6; IPv4 is taken once the buffer
// holds a sockaddr. Returns false for buffers shorter than a sockaddr and for any other family.
bool ZKAsyncSocket::getHost_port_fromAddress(std::string* hostPtr, uint16_t* portPtr,
                                             const ZKSocketBytes& address) {
  if (address.size() < sizeof(sockaddr)) return false;
  sa_family_t family;
  // memcpy is used because the byte buffer need not be aligned for the sockaddr types.
  std::memcpy(&family, address.data() + offsetof(sockaddr, sa_family), sizeof family);
  if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 record;
    std::memcpy(&record, address.data(), sizeof record);
    if (hostPtr) *hostPtr = hostFromSockaddr6(&record);
    if (portPtr) *portPtr = portFromSockaddr6(&record);
    return true;
  }
  if (family == AF_INET) {
    sockaddr_in record;
    std::memcpy(&record, address.data(), sizeof record);
    if (hostPtr) *hostPtr = hostFromSockaddr4(&record);
    if (portPtr) *portPtr = portFromSockaddr4(&record);
    return true;
  }
  return false;
}

std::optional<std::string> ZKAsyncSocket::hostFromAddress(const ZKSocketBytes& address) {
  std::string host;
  // nullopt for unrecognized bytes, unlike portFromAddress, whose failure value 0 cannot be told
  // apart from port 0.
  if (!getHost_port_fromAddress(&host, nullptr, address)) return std::nullopt;
  return host;
}

uint16_t ZKAsyncSocket::portFromAddress(const ZKSocketBytes& address) {
  uint16_t port = 0;
  if (!getHost_port_fromAddress(nullptr, &port, address)) return 0;
  return port;
}

// Turns an interface description into bind addresses per family: no name gives the any-addresses,
// "localhost" or "loopback" the loopback addresses, otherwise the first local address of each
// family whose interface name or textual address equals the name. A family with no match stays
// nullopt. A nonzero port argument wins over a port in the description.
void ZKAsyncSocket::getInterfaceAddress4_address6_fromDescription_port(
    std::optional<ZKSocketBytes>* interfaceAddr4Ptr,
    std::optional<ZKSocketBytes>* interfaceAddr6Ptr, const std::optional<std::string>& description,
    uint16_t port) {
  std::optional<ZKSocketBytes> addr4;
  std::optional<ZKSocketBytes> addr6;

  // Split at every ":"; the first component names the interface, the second
  // may give the port.
  std::vector<std::string> components;
  if (description) {
    size_t start = 0;
    while (true) {
      size_t colon = description->find(':', start);
      // Example: "en1:8080" gives {"en1", "8080"}; ":8080" gives {"", "8080"}, so no interface and
      // the any-addresses on port 8080. Only the text before the first colon is ever matched as a
      // name or address.
      components.push_back(description->substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  std::optional<std::string> interface;
  if (!components.empty() && !components[0].empty()) interface = components[0];

  if (port == 0 && components.size() >= 2) {
    // Read as a decimal integer; a number outside 1-65535 gives 0.
    int32_t value = zk::IntValue(components[1]);
    // Example: "8080" gives 8080, while "0" or "70000" give 0.
    port = (value >= 1 && value <= 65535) ? static_cast<uint16_t>(value) : 0;
  }

  // A null description also lands here, with the port as passed.
  if (!interface) {
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_port = htons(port);
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    any6.sin6_addr = in6addr_any;
    addr4 = BytesOf(any4);
    addr6 = BytesOf(any6);
  } else if (*interface == "localhost" || *interface == "loopback") {
    sockaddr_in lo4{};
    lo4.sin_family = AF_INET;
    lo4.sin_port = htons(port);
    lo4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 lo6{};
    lo6.sin6_family = AF_INET6;
    lo6.sin6_port = htons(port);
    lo6.sin6_addr = in6addr_loopback;
    addr4 = BytesOf(lo4);
    addr6 = BytesOf(lo6);
  } else {
    ifaddrs* addrs = nullptr;
    if (getifaddrs(&addrs) == 0) {
      // Entries without an address are skipped; once a family is filled, later entries of that
      // family are not looked at.
      for (ifaddrs* cursor = addrs; cursor; cursor = cursor->ifa_next) {
        if (!cursor->ifa_addr) continue;
        const sa_family_t family = cursor->ifa_addr->sa_family;
        if (!addr4 && family == AF_INET) {
          sockaddr_in record;
          std::memcpy(&record, cursor->ifa_addr, sizeof record);
          char text[INET_ADDRSTRLEN];
          const char* ip = inet_ntop(AF_INET, &record.sin_addr, text, sizeof text);
          // The name may be either the interface name or the address in inet_ntop text form.
          if (*interface == cursor->ifa_name || (ip && *interface == ip)) {
            record.sin_port = htons(port);
            addr4 = BytesOf(record);
          }
        } else if (!addr6 && family == AF_INET6) {
          sockaddr_in6 record;
          std::memcpy(&record, cursor->ifa_addr, sizeof record);
          char text[INET6_ADDRSTRLEN];
          const char* ip = inet_ntop(AF_INET6, &record.sin6_addr, text, sizeof text);
          if (*interface == cursor->ifa_name || (ip && *interface == ip)) {
            record.sin6_port = htons(port);
            addr6 = BytesOf(record);  // scope identifier kept
          }
        }
      }
      // If getifaddrs fails, both results stay nullopt, which preConnectWithInterface_error
      // reports as an unknown interface.
      freeifaddrs(addrs);
    }
  }

  // Null out pointers are skipped; each non-null one is overwritten, with nullopt when nothing
  // matched.
  if (interfaceAddr4Ptr) *interfaceAddr4Ptr = addr4;
  if (interfaceAddr6Ptr) *interfaceAddr6Ptr = addr6;
}
