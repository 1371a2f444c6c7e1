// The socket as an object: initialisers, configuration and error objects.
#include "httpserver/ZKAsyncSocket.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One text lookup serves all sockets and may be installed from any thread while sockets build
// errors on their queues, hence the mutex.
std::mutex gLookupMutex;
ZKAsyncSocket::LocalizedStringLookup gLookup;

// Copies the lookup under the lock and calls it after releasing it. A slow lookup then blocks no
// other caller, and one that installs a new lookup does not relock the non-recursive mutex. An
// empty lookup yields the default text.
std::string Localized(const std::string& key, const std::string& defaultValue) {
  ZKAsyncSocket::LocalizedStringLookup lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    lookup = gLookup;
  }
  if (!lookup) return defaultValue;
  return lookup(key, "ZKAsyncSocket", defaultValue);
}

// Errors of the socket's own domain carry the text as their localized description.
ZKErrorPtr SocketError(int64_t code, const std::string& description) {
  return ZKError::errorWithDomain_code_userInfo(ZKAsyncSocketErrorDomain, code,
                                                {{NSLocalizedDescriptionKey, description}});
}

}  // namespace

// Every initialiser funnels into the three-argument one, passing nullptr for what it omits.
ZKAsyncSocket::ZKAsyncSocket() : ZKAsyncSocket(nullptr, nullptr, nullptr) {}

ZKAsyncSocket::ZKAsyncSocket(dispatch_queue_t socketQueue)
    : ZKAsyncSocket(nullptr, nullptr, std::move(socketQueue)) {}

ZKAsyncSocket::ZKAsyncSocket(const DelegatePtr& delegate, dispatch_queue_t delegateQueue)
    : ZKAsyncSocket(delegate, std::move(delegateQueue), nullptr) {}

ZKAsyncSocket::ZKAsyncSocket(const DelegatePtr& delegate, dispatch_queue_t delegateQueue,
                             dispatch_queue_t socketQueue)
    : delegate_(delegate), delegateQueue_(std::move(delegateQueue)) {
  socket4FD_ = -1;
  socket6FD_ = -1;
  connectIndex_ = 0;
  socketQueue_ = socketQueue ? std::move(socketQueue)
                             : dispatch_queue_create("ZKAsyncSocket", DISPATCH_QUEUE_SERIAL);
  // The key is the address of the field that holds it; the value, the socket.
  IsOnSocketQueueOrTargetQueueKey = &IsOnSocketQueueOrTargetQueueKey;
  // The key is unique to this object, so sockets that share one queue each recognise only
  // themselves. Any non-null value would do, since isOnSocketQueue only tests for null.
  dispatch_queue_set_specific(socketQueue_, IsOnSocketQueueOrTargetQueueKey, this);
  preBuffer_ = std::make_unique<ZKAsyncSocketPreBuffer>(4096);
}

ZKAsyncSocket::~ZKAsyncSocket() {
  // Nothing else holds the socket any more, so no block can touch its fields
  // while it closes: source handlers only hold it weakly and give up. The
  // close therefore runs here directly, and it reports to nobody: the notice
  // would have to carry the object being destroyed.
  closeWithError(nullptr);
  // The queue may be the caller's and outlive the socket. Clearing the entry keeps a later object
  // at the same address from finding its key already set to this dead pointer.
  dispatch_queue_set_specific(socketQueue_, IsOnSocketQueueOrTargetQueueKey, nullptr);
  delegate_.reset();
  delegateQueue_.reset();
}

// dispatch_get_specific also searches the queues the current queue targets, so code on a queue
// that targets the socket queue counts as being on it.
bool ZKAsyncSocket::isOnSocketQueue() const {
  return dispatch_get_specific(IsOnSocketQueueOrTargetQueueKey) != nullptr;
}

// A dispatch_sync onto the serial queue one is already on would deadlock, so the body runs inline
// there. Either way it has finished on return, which lets callers capture locals by reference.
void ZKAsyncSocket::onSocketQueueSync(const std::function<void()>& body) {
  if (isOnSocketQueue()) {
    body();
  } else {
    dispatch_sync(socketQueue_, body);
  }
}

// Off the queue, the block holds the socket strongly until it runs, so callers' blocks may capture
// this. shared_from_this requires the socket to be owned by a shared_ptr and throws
// std::bad_weak_ptr otherwise. On the queue, the change takes effect before returning.
void ZKAsyncSocket::onSocketQueueAsync(std::function<void()> body) {
  if (isOnSocketQueue()) {
    body();
  } else {
    ZKAsyncSocketPtr self = shared_from_this();
    dispatch_async(socketQueue_, [self, body = std::move(body)] { body(); });
  }
}

// --- Delegate and its queue ---------------------------------------------------

ZKAsyncSocket::DelegatePtr ZKAsyncSocket::delegate() {
  DelegatePtr result;
  onSocketQueueSync([&] { result = delegate_.lock(); });
  return result;
}

// The delegate is held weakly, so the socket never keeps its owner alive. The waiting form may
// capture by reference, while the asynchronous form copies the weak pointer, since the caller's
// argument may be gone when the block runs.
void ZKAsyncSocket::setDelegate_synchronously(const DelegatePtr& delegate, bool synchronously) {
  WeakDelegate weak = delegate;
  if (synchronously) {
    onSocketQueueSync([&] { delegate_ = weak; });
  } else {
    onSocketQueueAsync([this, weak] { delegate_ = weak; });
  }
}

void ZKAsyncSocket::setDelegate(const DelegatePtr& delegate) {
  setDelegate_synchronously(delegate, false);
}

void ZKAsyncSocket::synchronouslySetDelegate(const DelegatePtr& delegate) {
  setDelegate_synchronously(delegate, true);
}

dispatch_queue_t ZKAsyncSocket::delegateQueue() {
  dispatch_queue_t result;
  onSocketQueueSync([&] { result = delegateQueue_; });
  return result;
}

void ZKAsyncSocket::setDelegateQueue_synchronously(dispatch_queue_t delegateQueue,
                                                   bool synchronously) {
  if (synchronously) {
    onSocketQueueSync([&] { delegateQueue_ = delegateQueue; });
  } else {
    onSocketQueueAsync([this, delegateQueue] { delegateQueue_ = delegateQueue; });
  }
}

void ZKAsyncSocket::setDelegateQueue(dispatch_queue_t delegateQueue) {
  setDelegateQueue_synchronously(std::move(delegateQueue), false);
}

void ZKAsyncSocket::synchronouslySetDelegateQueue(dispatch_queue_t delegateQueue) {
  setDelegateQueue_synchronously(std::move(delegateQueue), true);
}

// Reads both values in one block so they match each other. A null out-pointer skips its value, and
// an expired delegate comes back null.
void ZKAsyncSocket::getDelegate_delegateQueue(DelegatePtr* delegatePtr,
                                              dispatch_queue_t* delegateQueuePtr) {
  onSocketQueueSync([&] {
    if (delegatePtr) *delegatePtr = delegate_.lock();
    if (delegateQueuePtr) *delegateQueuePtr = delegateQueue_;
  });
}

// Setting both in one block means a notice built on the socket queue never pairs the new delegate
// with the old queue, or the reverse.
void ZKAsyncSocket::setDelegate_delegateQueue_synchronously(const DelegatePtr& delegate,
                                                            dispatch_queue_t delegateQueue,
                                                            bool synchronously) {
  WeakDelegate weak = delegate;
  if (synchronously) {
    onSocketQueueSync([&] {
      delegate_ = weak;
      delegateQueue_ = delegateQueue;
    });
  } else {
    onSocketQueueAsync([this, weak, delegateQueue] {
      delegate_ = weak;
      delegateQueue_ = delegateQueue;
    });
  }
}

void ZKAsyncSocket::setDelegate_delegateQueue(const DelegatePtr& delegate,
                                              dispatch_queue_t delegateQueue) {
  setDelegate_delegateQueue_synchronously(delegate, std::move(delegateQueue), false);
}

void ZKAsyncSocket::synchronouslySetDelegate_delegateQueue(const DelegatePtr& delegate,
                                                           dispatch_queue_t delegateQueue) {
  setDelegate_delegateQueue_synchronously(delegate, std::move(delegateQueue), true);
}

// --- Protocol preferences ---------------------------------------------------------

bool ZKAsyncSocket::isIPv4Enabled() {
  // The bits record what is switched off, so a clear config_ means enabled.
  bool result = false;
  onSocketQueueSync([&] { result = (config_ & kIPv4Disabled) == 0; });
  return result;
}

// Clears the bit and sets it again only for false, so repeated calls are harmless and true
// re-enables.
void ZKAsyncSocket::setIPv4Enabled(bool flag) {
  onSocketQueueAsync([this, flag] {
    config_ &= static_cast<uint16_t>(~kIPv4Disabled);
    if (!flag) config_ |= kIPv4Disabled;
  });
}

bool ZKAsyncSocket::isIPv6Enabled() {
  bool result = false;
  onSocketQueueSync([&] { result = (config_ & kIPv6Disabled) == 0; });
  return result;
}

void ZKAsyncSocket::setIPv6Enabled(bool flag) {
  onSocketQueueAsync([this, flag] {
    config_ &= static_cast<uint16_t>(~kIPv6Disabled);
    if (!flag) config_ |= kIPv6Disabled;
  });
}

bool ZKAsyncSocket::isIPv4PreferredOverIPv6() {
  bool result = false;
  onSocketQueueSync([&] { result = (config_ & kPreferIPv6) == 0; });
  return result;
}

// false sets kPreferIPv6 and true clears it; IPv4 wins unless that bit is set.
void ZKAsyncSocket::setPreferIPv4OverIPv6(bool flag) {
  onSocketQueueAsync([this, flag] {
    config_ &= static_cast<uint16_t>(~kPreferIPv6);
    if (!flag) config_ |= kPreferIPv6;
  });
}

std::shared_ptr<void> ZKAsyncSocket::userData() {
  std::shared_ptr<void> result;
  onSocketQueueSync([&] { result = userData_; });
  return result;
}

void ZKAsyncSocket::setUserData(std::shared_ptr<void> userData) {
  onSocketQueueAsync([this, userData] {
    if (userData_ != userData) userData_ = userData;
  });
}

// Example: 2.5 s gives 2.5e9 ns from now. The test is negated so that NaN and infinity, which
// compare false, also mean never. The 9e18 cap keeps the cast below the int64 limit of about
// 9.22e18.
dispatch_time_t ZKAsyncSocket::timeAfterSeconds(double seconds) {
  const double nanoseconds = seconds * static_cast<double>(NSEC_PER_SEC);
  if (!(nanoseconds < 9.0e18)) return DISPATCH_TIME_FOREVER;
  return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(nanoseconds));
}

// --- Errors -------------------------------------------------------------------------

void ZKAsyncSocket::setLocalizedStringLookup(LocalizedStringLookup lookup) {
  // Takes the same mutex that Localized reads under. An empty function brings back the default
  // texts for every socket.
  std::lock_guard<std::mutex> lock(gLookupMutex);
  gLookup = std::move(lookup);
}

// Configuration and parameter messages are used as given and never looked up.
ZKErrorPtr ZKAsyncSocket::badConfigError(const std::string& errMsg) {
  return SocketError(ZKAsyncSocketBadConfigError, errMsg);
}

ZKErrorPtr ZKAsyncSocket::badParamError(const std::string& errMsg) {
  return SocketError(ZKAsyncSocketBadParamError, errMsg);
}

ZKErrorPtr ZKAsyncSocket::gaiError(int gai_error) {
  return ZKError::errorWithDomain_code_userInfo(kCFStreamErrorDomainNetDB, gai_error,
                                                {{NSLocalizedDescriptionKey, gai_strerror(gai_error)}});
}

// errno is read before anything else, since building the text and the map can change it. The
// reason goes beside the system's text.
ZKErrorPtr ZKAsyncSocket::errnoErrorWithReason(const std::string& reason) {
  int code = errno;
  return ZKError::errorWithDomain_code_userInfo(
      NSPOSIXErrorDomain, code,
      {{NSLocalizedDescriptionKey, std::strerror(code)}, {NSLocalizedFailureReasonErrorKey, reason}});
}

ZKErrorPtr ZKAsyncSocket::errnoError() {
  int code = errno;
  return ZKError::errorWithDomain_code_userInfo(NSPOSIXErrorDomain, code,
                                                {{NSLocalizedDescriptionKey, std::strerror(code)}});
}

// Carries the TLS status code as it is, with a recovery hint instead of a description.
ZKErrorPtr ZKAsyncSocket::sslError(int32_t ssl_error) {
  return ZKError::errorWithDomain_code_userInfo(
      kCFStreamErrorDomainSSL, ssl_error,
      {{NSLocalizedRecoverySuggestionErrorKey,
        "Error code definition can be found in Apple's SecureTransport.h"}});
}

// Fixed-code errors look up their text under a key equal to the code's name, and fall back to the
// English text.
ZKErrorPtr ZKAsyncSocket::connectTimeoutError() {
  return SocketError(ZKAsyncSocketConnectTimeoutError,
                     Localized("ZKAsyncSocketConnectTimeoutError",
                               "Attempt to connect to host timed out"));
}

ZKErrorPtr ZKAsyncSocket::readMaxedOutError() {
  return SocketError(ZKAsyncSocketReadMaxedOutError,
                     Localized("ZKAsyncSocketReadMaxedOutError",
                               "Read operation reached set maximum length"));
}

ZKErrorPtr ZKAsyncSocket::readTimeoutError() {
  return SocketError(ZKAsyncSocketReadTimeoutError,
                     Localized("ZKAsyncSocketReadTimeoutError", "Read operation timed out"));
}

ZKErrorPtr ZKAsyncSocket::writeTimeoutError() {
  return SocketError(ZKAsyncSocketWriteTimeoutError,
                     Localized("ZKAsyncSocketWriteTimeoutError", "Write operation timed out"));
}

ZKErrorPtr ZKAsyncSocket::connectionClosedError() {
  return SocketError(ZKAsyncSocketClosedError,
                     Localized("ZKAsyncSocketClosedError", "Socket closed by remote peer"));
}

ZKErrorPtr ZKAsyncSocket::otherError(const std::string& errMsg) {
  return SocketError(ZKAsyncSocketOtherError, errMsg);
}
