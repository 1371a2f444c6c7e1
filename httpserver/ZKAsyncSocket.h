// Asynchronous TCP socket for IPv4 and IPv6 on dispatch queues and sources.
//
// One object is either a listening socket, which accepts connections and
// hands each one out as a new ZKAsyncSocket, or a connection, which carries
// queued reads and writes, optionally under TLS. All state lives on one
// private serial queue, the socket queue; every result reaches the delegate
// asynchronously on the delegate queue.
//
// Public calls made while already on the socket queue (or on a queue marked
// with markSocketQueueTargetQueue) run directly, so a delegate that shares
// the socket's queue never deadlocks on synchronous calls.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpserver/ZKAsyncPackets.h"
#include "httpserver/ZKAsyncSocketPreBuffer.h"
#include "httpserver/ZKError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"

class ZKAsyncSocket;
using ZKAsyncSocketPtr = std::shared_ptr<ZKAsyncSocket>;
using ZKSocketBytes = std::vector<uint8_t>;

inline constexpr const char* ZKAsyncSocketErrorDomain = "ZKAsyncSocketErrorDomain";
inline constexpr const char* kCFStreamErrorDomainNetDB = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kCFStreamErrorDomainSSL = "kCFStreamErrorDomainSSL";

enum ZKAsyncSocketError : int64_t {
  ZKAsyncSocketNoError = 0,
  ZKAsyncSocketBadConfigError = 1,
  ZKAsyncSocketBadParamError = 2,
  ZKAsyncSocketConnectTimeoutError = 3,
  ZKAsyncSocketReadTimeoutError = 4,
  ZKAsyncSocketWriteTimeoutError = 5,
  ZKAsyncSocketReadMaxedOutError = 6,
  ZKAsyncSocketClosedError = 7,
  ZKAsyncSocketOtherError = 8,
};

// The TLS session of a secured socket. The TLS layer provides it; closing the
// socket closes and then drops it.
class ZKSSLContext {
 public:
  virtual ~ZKSSLContext() = default;
  virtual void SSLClose() = 0;
};

// Everything a socket tells its owner. Every method is optional: the defaults
// do nothing, ask for no queue, and let time-outs happen.
class ZKAsyncSocketDelegate {
 public:
  virtual ~ZKAsyncSocketDelegate() = default;

  virtual dispatch_queue_t newSocketQueueForConnectionFromAddress_onSocket(
      const ZKSocketBytes& /*address*/, const ZKAsyncSocketPtr& /*sock*/) {
    return nullptr;
  }
  // The delegate must keep a strong reference to the new socket.
  virtual void socket_didAcceptNewSocket(const ZKAsyncSocketPtr& /*sock*/,
                                         const ZKAsyncSocketPtr& /*newSocket*/) {}
  virtual void socket_didConnectToHost_port(const ZKAsyncSocketPtr& /*sock*/,
                                            const std::string& /*host*/, uint16_t /*port*/) {}
  virtual void socket_didReadData_withTag(const ZKAsyncSocketPtr& /*sock*/,
                                          const ZKSocketBytes& /*data*/, int64_t /*tag*/) {}
  virtual void socket_didReadPartialDataOfLength_tag(const ZKAsyncSocketPtr& /*sock*/,
                                                     uint64_t /*partialLength*/, int64_t /*tag*/) {}
  // Seconds to extend the read by; 0 or less lets it fail.
  virtual double socket_shouldTimeoutReadWithTag_elapsed_bytesDone(
      const ZKAsyncSocketPtr& /*sock*/, int64_t /*tag*/, double /*elapsed*/, uint64_t /*length*/) {
    return 0;
  }
  virtual void socket_didWriteDataWithTag(const ZKAsyncSocketPtr& /*sock*/, int64_t /*tag*/) {}
  virtual void socket_didWritePartialDataOfLength_tag(const ZKAsyncSocketPtr& /*sock*/,
                                                      uint64_t /*partialLength*/, int64_t /*tag*/) {}
  virtual double socket_shouldTimeoutWriteWithTag_elapsed_bytesDone(
      const ZKAsyncSocketPtr& /*sock*/, int64_t /*tag*/, double /*elapsed*/, uint64_t /*length*/) {
    return 0;
  }
  virtual void socketDidCloseReadStream(const ZKAsyncSocketPtr& /*sock*/) {}
  virtual void socketDidSecure(const ZKAsyncSocketPtr& /*sock*/) {}
  // No error for a close the owner asked for.
  virtual void socketDidDisconnect_withError(const ZKAsyncSocketPtr& /*sock*/,
                                             const ZKErrorPtr& /*err*/) {}
};

class ZKAsyncSocket : public std::enable_shared_from_this<ZKAsyncSocket> {
 public:
  using DelegatePtr = std::shared_ptr<ZKAsyncSocketDelegate>;
  using WeakDelegate = std::weak_ptr<ZKAsyncSocketDelegate>;

  // State flags of a socket.
  enum : uint32_t {
    kSocketStarted = 1 << 0,
    kConnected = 1 << 1,
    kForbidReadsWrites = 1 << 2,
    kReadsPaused = 1 << 3,
    kWritesPaused = 1 << 4,
    kDisconnectAfterReads = 1 << 5,
    kDisconnectAfterWrites = 1 << 6,
    kSocketCanAcceptBytes = 1 << 7,
    kReadSourceSuspended = 1 << 8,
    kWriteSourceSuspended = 1 << 9,
    kQueuedTLS = 1 << 10,
    kStartingReadTLS = 1 << 11,
    kStartingWriteTLS = 1 << 12,
    kSocketSecure = 1 << 13,
    kSocketHasReadEOF = 1 << 14,
    kReadStreamClosed = 1 << 15,
  };

  // Configuration bits; all clear means both protocols on, IPv4 preferred, and
  // close when the read stream ends.
  enum : uint16_t {
    kIPv4Disabled = 1 << 0,
    kIPv6Disabled = 1 << 1,
    kPreferIPv6 = 1 << 2,
    kAllowHalfDuplexConnection = 1 << 3,
  };

  // --- Initialisers ---------------------------------------------------------
  ZKAsyncSocket();
  explicit ZKAsyncSocket(dispatch_queue_t socketQueue);
  ZKAsyncSocket(const DelegatePtr& delegate, dispatch_queue_t delegateQueue);
  // A given socket queue must be serial; without one the socket makes its own
  // queue labelled "ZKAsyncSocket".
  ZKAsyncSocket(const DelegatePtr& delegate, dispatch_queue_t delegateQueue,
                dispatch_queue_t socketQueue);
  ~ZKAsyncSocket();
  ZKAsyncSocket(const ZKAsyncSocket&) = delete;
  ZKAsyncSocket& operator=(const ZKAsyncSocket&) = delete;

  static ZKAsyncSocketPtr init() { return std::make_shared<ZKAsyncSocket>(); }
  static ZKAsyncSocketPtr initWithSocketQueue(dispatch_queue_t sq) {
    return std::make_shared<ZKAsyncSocket>(std::move(sq));
  }
  static ZKAsyncSocketPtr initWithDelegate_delegateQueue(const DelegatePtr& d, dispatch_queue_t dq) {
    return std::make_shared<ZKAsyncSocket>(d, std::move(dq));
  }
  static ZKAsyncSocketPtr initWithDelegate_delegateQueue_socketQueue(const DelegatePtr& d,
                                                                     dispatch_queue_t dq,
                                                                     dispatch_queue_t sq) {
    return std::make_shared<ZKAsyncSocket>(d, std::move(dq), std::move(sq));
  }

  // --- Configuration ----------------------------------------------------------
  DelegatePtr delegate();
  void setDelegate(const DelegatePtr& delegate);
  void synchronouslySetDelegate(const DelegatePtr& delegate);
  void setDelegate_synchronously(const DelegatePtr& delegate, bool synchronously);

  dispatch_queue_t delegateQueue();
  void setDelegateQueue(dispatch_queue_t delegateQueue);
  void synchronouslySetDelegateQueue(dispatch_queue_t delegateQueue);
  void setDelegateQueue_synchronously(dispatch_queue_t delegateQueue, bool synchronously);

  void getDelegate_delegateQueue(DelegatePtr* delegatePtr, dispatch_queue_t* delegateQueuePtr);
  void setDelegate_delegateQueue(const DelegatePtr& delegate, dispatch_queue_t delegateQueue);
  void synchronouslySetDelegate_delegateQueue(const DelegatePtr& delegate,
                                              dispatch_queue_t delegateQueue);
  void setDelegate_delegateQueue_synchronously(const DelegatePtr& delegate,
                                               dispatch_queue_t delegateQueue, bool synchronously);

  bool isIPv4Enabled();
  void setIPv4Enabled(bool flag);
  bool isIPv6Enabled();
  void setIPv6Enabled(bool flag);
  bool isIPv4PreferredOverIPv6();
  void setPreferIPv4OverIPv6(bool flag);

  std::shared_ptr<void> userData();
  void setUserData(std::shared_ptr<void> userData);

  // --- Accepting -----------------------------------------------------------------
  // Listens on the port (0: one the system picks, the same for IPv4 and
  // IPv6) and hands every connection to the delegate as a new socket.
  bool acceptOnPort_error(uint16_t port, ZKErrorPtr* errPtr);
  // interface: none for every interface, "localhost"/"loopback", an
  // interface name or an address text.
  bool acceptOnInterface_port_error(const std::optional<std::string>& interface, uint16_t port,
                                    ZKErrorPtr* errPtr);

  // --- Connecting -----------------------------------------------------------------
  // YES when the attempt has begun; the outcome arrives later as
  // socket_didConnectToHost_port or socketDidDisconnect_withError. A negative
  // time-out means none.
  bool connectToHost_onPort_error(const std::string& host, uint16_t port, ZKErrorPtr* errPtr);
  bool connectToHost_onPort_withTimeout_error(const std::string& host, uint16_t port,
                                              double timeout, ZKErrorPtr* errPtr);
  bool connectToHost_onPort_viaInterface_withTimeout_error(
      const std::optional<std::string>& host, uint16_t port,
      const std::optional<std::string>& interface, double timeout, ZKErrorPtr* errPtr);
  // A socket address record (sockaddr_in or sockaddr_in6, as bytes).
  bool connectToAddress_error(const ZKSocketBytes& remoteAddr, ZKErrorPtr* errPtr);
  bool connectToAddress_withTimeout_error(const ZKSocketBytes& remoteAddr, double timeout,
                                          ZKErrorPtr* errPtr);
  bool connectToAddress_viaInterface_withTimeout_error(const ZKSocketBytes& remoteAddr,
                                                       const std::optional<std::string>& interface,
                                                       double timeout, ZKErrorPtr* errPtr);

  // Name lookup of the connect path: fills the addresses of host in the
  // resolver's order (each a socket address record) and answers 0, or
  // answers a resolver error code. The default asks getaddrinfo; tests
  // install their own so that no outside name is ever looked up. nullptr
  // restores the default.
  using AddressResolver =
      std::function<int(const std::string& host, uint16_t port, std::vector<ZKSocketBytes>* addresses)>;
  static void setAddressResolver(AddressResolver resolver);

  // --- Reading ---------------------------------------------------------------------
  // Reads complete in the order they were queued; a read queued before the
  // socket started, or after a disconnect-after call, is dropped silently.
  // A buffer given by the caller receives the bytes from bufferOffset on.
  void readDataWithTimeout_tag(double timeout, int64_t tag);
  void readDataWithTimeout_buffer_bufferOffset_tag(double timeout, ZKMutableData buffer,
                                                   uint64_t offset, int64_t tag);
  void readDataWithTimeout_buffer_bufferOffset_maxLength_tag(double timeout, ZKMutableData buffer,
                                                             uint64_t offset, uint64_t length,
                                                             int64_t tag);
  void readDataToLength_withTimeout_tag(uint64_t length, double timeout, int64_t tag);
  void readDataToLength_withTimeout_buffer_bufferOffset_tag(uint64_t length, double timeout,
                                                            ZKMutableData buffer, uint64_t offset,
                                                            int64_t tag);
  void readDataToData_withTimeout_tag(const ZKSocketBytes& data, double timeout, int64_t tag);
  void readDataToData_withTimeout_buffer_bufferOffset_tag(const ZKSocketBytes& data, double timeout,
                                                          ZKMutableData buffer, uint64_t offset,
                                                          int64_t tag);
  void readDataToData_withTimeout_maxLength_tag(const ZKSocketBytes& data, double timeout,
                                                uint64_t length, int64_t tag);
  void readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(const ZKSocketBytes& data,
                                                                    double timeout,
                                                                    ZKMutableData buffer,
                                                                    uint64_t offset,
                                                                    uint64_t length, int64_t tag);
  // NaN (and zeros) when no read is in progress.
  float progressOfReadReturningTag_bytesDone_total(int64_t* tagPtr, uint64_t* donePtr,
                                                   uint64_t* totalPtr);

  // --- Writing ---------------------------------------------------------------------
  // Empty data is ignored. The data is not copied: it must not change.
  void writeData_withTimeout_tag(ZKConstData data, double timeout, int64_t tag);
  void writeData_withTimeout_tag(const ZKSocketBytes& data, double timeout, int64_t tag) {
    writeData_withTimeout_tag(std::make_shared<const ZKSocketBytes>(data), timeout, tag);
  }
  float progressOfWriteReturningTag_bytesDone_total(int64_t* tagPtr, uint64_t* donePtr,
                                                    uint64_t* totalPtr);

  // --- TLS ---------------------------------------------------------------------------
  // Upgrades the connection once every read and write queued before has
  // completed. Keys and values: platform/tls/CFStreamSSL.h, plus
  // "ZKAsyncSocketSSLCipherSuites" (numbers) and
  // "ZKAsyncSocketSSLDiffieHellmanParameters" (bytes). A second call is ignored.
  void startTLS(const std::optional<ZKTLSSettings>& tlsSettings);

  // --- Closing and disconnecting ------------------------------------------
  // Closes at once (waiting for the socket queue) when the socket started.
  void disconnect();
  // Graceful closes: new reads and writes are refused from now on; the
  // socket closes once the named sides have run empty.
  void disconnectAfterReading();
  void disconnectAfterWriting();
  void disconnectAfterReadingAndWriting();

  // --- Diagnostics --------------------------------------------------------
  bool isDisconnected();
  bool isConnected();
  std::optional<std::string> connectedHost();
  uint16_t connectedPort();
  std::optional<std::string> localHost();
  uint16_t localPort();
  std::optional<ZKSocketBytes> connectedAddress();
  std::optional<ZKSocketBytes> localAddress();
  bool isIPv4();
  bool isIPv6();
  bool isSecure();
  bool autoDisconnectOnClosedReadStream();
  void setAutoDisconnectOnClosedReadStream(bool flag);
  bool usingCFStreamForTLS() { return false; }
  bool usingSecureTransportForTLS() { return true; }

  // Per family; these expect to run on the socket queue.
  std::optional<std::string> connectedHost4();
  std::optional<std::string> connectedHost6();
  uint16_t connectedPort4();
  uint16_t connectedPort6();
  std::optional<std::string> localHost4();
  std::optional<std::string> localHost6();
  uint16_t localPort4();
  uint16_t localPort6();
  std::optional<std::string> connectedHostFromSocket4(int socketFD);
  std::optional<std::string> connectedHostFromSocket6(int socketFD);
  uint16_t connectedPortFromSocket4(int socketFD);
  uint16_t connectedPortFromSocket6(int socketFD);
  std::optional<std::string> localHostFromSocket4(int socketFD);
  std::optional<std::string> localHostFromSocket6(int socketFD);
  uint16_t localPortFromSocket4(int socketFD);
  uint16_t localPortFromSocket6(int socketFD);

  // Marks a queue that the socket queue targets so that code running there
  // counts as being on the socket queue.
  void markSocketQueueTargetQueue(const dispatch_queue_t& socketNewTargetQueue);
  void unmarkSocketQueueTargetQueue(const dispatch_queue_t& socketOldTargetQueue);
  // Runs the block on the socket queue (directly when already on it) and waits.
  void performBlock(const std::function<void()>& block);

  // Raw access, answered only on the socket queue (-1 or none elsewhere).
  int socketFD();
  int socket4FD();
  int socket6FD();
  std::shared_ptr<ZKSSLContext> sslContext();

  // --- Class utilities ----------------------------------------------------------
  static std::string hostFromSockaddr4(const sockaddr_in* sockaddr4);
  static std::string hostFromSockaddr6(const sockaddr_in6* sockaddr6);
  static uint16_t portFromSockaddr4(const sockaddr_in* sockaddr4);
  static uint16_t portFromSockaddr6(const sockaddr_in6* sockaddr6);
  static bool getHost_port_fromAddress(std::string* hostPtr, uint16_t* portPtr,
                                       const ZKSocketBytes& address);
  static std::optional<std::string> hostFromAddress(const ZKSocketBytes& address);
  static uint16_t portFromAddress(const ZKSocketBytes& address);
  static ZKSocketBytes CRLFData() { return {0x0D, 0x0A}; }
  static ZKSocketBytes CRData() { return {0x0D}; }
  static ZKSocketBytes LFData() { return {0x0A}; }
  static ZKSocketBytes ZeroData() { return {0x00}; }

  // Turns an interface description ("" or ":port", "localhost", "loopback",
  // an interface name or address text, optionally ":port") into bind
  // addresses. The port argument, when not 0, wins over the description's.
  static void getInterfaceAddress4_address6_fromDescription_port(
      std::optional<ZKSocketBytes>* interfaceAddr4Ptr,
      std::optional<ZKSocketBytes>* interfaceAddr6Ptr, const std::optional<std::string>& description,
      uint16_t port);

  // --- Errors ---------------------------------------------------------------------
  static ZKErrorPtr badConfigError(const std::string& errMsg);
  static ZKErrorPtr badParamError(const std::string& errMsg);
  static ZKErrorPtr gaiError(int gai_error);
  static ZKErrorPtr errnoErrorWithReason(const std::string& reason);
  static ZKErrorPtr errnoError();
  static ZKErrorPtr sslError(int32_t ssl_error);
  static ZKErrorPtr connectTimeoutError();
  static ZKErrorPtr readMaxedOutError();
  static ZKErrorPtr readTimeoutError();
  static ZKErrorPtr writeTimeoutError();
  static ZKErrorPtr connectionClosedError();
  static ZKErrorPtr otherError(const std::string& errMsg);

  // Where the socket's texts are looked up (table "ZKAsyncSocket"); the
  // default answers the default text. The application may install its own.
  using LocalizedStringLookup =
      std::function<std::string(const std::string& key, const std::string& table,
                                const std::string& defaultValue)>;
  static void setLocalizedStringLookup(LocalizedStringLookup lookup);

  // --- Socket-queue internals used by the accept, connect, read, write and TLS
  // paths -----------------------------------------------------------------------
  bool isOnSocketQueue() const;
  void maybeClose();
  void closeWithError(const ZKErrorPtr& error);
  void endConnectTimeout();
  void endCurrentRead();
  void endCurrentWrite();
  void doReadData();
  void doReadEOF();
  void doWriteData();
  void setupReadAndWriteSourcesForNewlyConnectedSocket(int socketFD);
  void suspendReadSource();
  void resumeReadSource();
  void suspendWriteSource();
  void resumeWriteSource();
  // Accepting.
  bool doAccept(int parentSocketFD);
  // Connecting.
  bool preConnectWithInterface_error(const std::optional<std::string>& interface,
                                     ZKErrorPtr* errPtr);
  void lookup_didSucceedWithAddress4_address6(int aConnectIndex,
                                              const std::optional<ZKSocketBytes>& address4,
                                              const std::optional<ZKSocketBytes>& address6);
  void lookup_didFail(int aConnectIndex, const ZKErrorPtr& error);
  bool connectWithAddress4_address6_error(const std::optional<ZKSocketBytes>& address4,
                                          const std::optional<ZKSocketBytes>& address6,
                                          ZKErrorPtr* errPtr);
  void didConnect(int aConnectIndex);
  void didNotConnect_error(int aConnectIndex, const ZKErrorPtr& error);
  void startConnectTimeout(double timeout);
  void doConnectTimeout();
  // Reading.
  void maybeDequeueRead();
  void completeCurrentRead();
  void setupReadTimerWithTimeout(double timeout);
  void doReadTimeout();
  void doReadTimeoutWithExtension(double timeoutExtension);
  // Writing.
  void maybeDequeueWrite();
  void completeCurrentWrite();
  void setupWriteTimerWithTimeout(double timeout);
  void doWriteTimeout();
  void doWriteTimeoutWithExtension(double timeoutExtension);
  // TLS.
  void maybeStartTLS();
  void ssl_startTLS();
  void ssl_continueSSLHandshake();
  void flushSSLBuffers();
  // The TLS layer's input and output: move encrypted bytes between the
  // descriptor, the TLS prebuffer and the layer.
  int32_t sslReadWithBuffer_length(void* buffer, size_t* length);
  int32_t sslWriteWithBuffer_length(const void* buffer, size_t* length);

  // Takes over a connected descriptor as an accepted connection does: stores
  // it for its family, marks the socket started and connected, and sets up
  // its sources on the socket queue.
  void adoptConnectedSocket_family(int socketFD, int family);

 private:
  // Runs body directly on the socket queue, else synchronously on it.
  void onSocketQueueSync(const std::function<void()>& body);
  // Runs body directly on the socket queue, else asynchronously on it.
  void onSocketQueueAsync(std::function<void()> body);
  void disconnectAfter(uint32_t flags);
  void queueRead(std::shared_ptr<ZKAsyncPacket> packet);
  // Now plus the seconds; a time too far off to count in nanoseconds is never.
  static dispatch_time_t timeAfterSeconds(double seconds);
  // Closes with the error when a TLS setting cannot be applied.
  bool applyTLSSettings(const ZKTLSSettings& tlsSettings);

  template <class F>
  void notifyDelegate(F call);

  friend class ZKAsyncSocketTestAccess;

  // Fields: touched only on the socket queue.
  uint32_t flags_ = 0;
  uint16_t config_ = 0;
  WeakDelegate delegate_;
  dispatch_queue_t delegateQueue_;
  int socket4FD_ = -1;
  int socket6FD_ = -1;
  int connectIndex_ = 0;
  std::optional<ZKSocketBytes> connectInterface4_;
  std::optional<ZKSocketBytes> connectInterface6_;
  dispatch_queue_t socketQueue_;
  dispatch_source_t accept4Source_;
  dispatch_source_t accept6Source_;
  dispatch_source_t connectTimer_;
  dispatch_source_t readSource_;
  dispatch_source_t writeSource_;
  dispatch_source_t readTimer_;
  dispatch_source_t writeTimer_;
  std::deque<std::shared_ptr<ZKAsyncPacket>> readQueue_;
  std::deque<std::shared_ptr<ZKAsyncPacket>> writeQueue_;
  std::shared_ptr<ZKAsyncPacket> currentRead_;
  std::shared_ptr<ZKAsyncPacket> currentWrite_;
  uint64_t socketFDBytesAvailable_ = 0;
  std::unique_ptr<ZKAsyncSocketPreBuffer> preBuffer_;
  std::shared_ptr<ZKSSLContext> sslContext_;
  std::unique_ptr<ZKAsyncSocketPreBuffer> sslPreBuffer_;
  uint64_t sslWriteCachedLength_ = 0;
  int32_t sslErrCode_ = 0;
  void* IsOnSocketQueueOrTargetQueueKey = nullptr;
  std::shared_ptr<void> userData_;
};

// Puts a delegate call on the delegate queue when there is a queue and a
// delegate; made on the socket queue.
template <class F>
inline void ZKAsyncSocket::notifyDelegate(F call) {
  // The delegate is loaded at this moment and the same object is called.
  DelegatePtr theDelegate = delegate_.lock();
  if (!delegateQueue_ || !theDelegate) return;
  ZKAsyncSocketPtr self = weak_from_this().lock();
  if (!self) return;  // the socket is being destroyed: nobody is told
  dispatch_async(delegateQueue_, [theDelegate, self, call = std::move(call)] {
    call(*theDelegate, self);
  });
}
