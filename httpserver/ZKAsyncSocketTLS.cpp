// Upgrading a connection to TLS in the middle of its read and write queues,
// and the TLS layer's input and output over the descriptor.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "httpserver/ZKAsyncSocket.h"
#include "httpserver/ZKSecureTransportContext.h"
#include "platform/foundation/Text.h"
#include "platform/tls/CFStreamSSL.h"

namespace {

OSStatus SSLReadFunction(SSLConnectionRef connection, void* data, size_t* dataLength) {
  // SSLSetConnection was given this socket, so the connection reference is cast back to it. Each
  // TLS I/O request then goes to the socket's own descriptor handling.
  auto* sock = const_cast<ZKAsyncSocket*>(static_cast<const ZKAsyncSocket*>(connection));
  return sock->sslReadWithBuffer_length(data, dataLength);
}

OSStatus SSLWriteFunction(SSLConnectionRef connection, const void* data, size_t* dataLength) {
  auto* sock = const_cast<ZKAsyncSocket*>(static_cast<const ZKAsyncSocket*>(connection));
  return sock->sslWriteWithBuffer_length(data, dataLength);
}

// The boolean reading of a settings value: booleans, numbers, and texts
// read the way the platform reads them.
bool BoolOf(const std::any& value) {
  // The types are checked in this order. Any other stored type, or an empty any, reads as false.
  if (const bool* b = std::any_cast<bool>(&value)) return *b;
  if (const int* i = std::any_cast<int>(&value)) return *i != 0;
  if (const long* l = std::any_cast<long>(&value)) return *l != 0;
  if (const long long* ll = std::any_cast<long long>(&value)) return *ll != 0;
  if (const unsigned* u = std::any_cast<unsigned>(&value)) return *u != 0;
  if (const double* d = std::any_cast<double>(&value)) return *d != 0;
  if (const std::string* s = std::any_cast<std::string>(&value)) return zk::BoolValue(*s);
  return false;
}

std::optional<std::string> TextOf(const std::any& value) {
  if (const std::string* s = std::any_cast<std::string>(&value)) return *s;
  // A null C string is treated like a missing value.
  if (const char* const* c = std::any_cast<const char*>(&value)) {
    if (*c) return std::string(*c);
  }
  return std::nullopt;
}

// Cipher suite numbers, each taken as its unsigned 16-bit suite number.
template <class T>
bool AppendSuites(const std::any& value, std::vector<SSLCipherSuite>* suites) {
  const auto* list = std::any_cast<std::vector<T>>(&value);
  if (!list) return false;
  // Only an exact std::vector<T> matches. Each number is cut to 16 bits, so 65583 becomes 47.
  for (T number : *list) suites->push_back(static_cast<uint16_t>(number));
  return true;
}

std::vector<SSLCipherSuite> SuitesOf(const std::any& value) {
  std::vector<SSLCipherSuite> suites;
  // The first matching vector type fills the list, and short-circuit evaluation skips the rest.
  if (AppendSuites<uint16_t>(value, &suites) || AppendSuites<int>(value, &suites) ||
      AppendSuites<unsigned>(value, &suites) || AppendSuites<long>(value, &suites) ||
      AppendSuites<long long>(value, &suites) || AppendSuites<uint32_t>(value, &suites)) {
    return suites;
  }
  // In a mixed list, only int, long and unsigned items count and the others are skipped. A value
  // of no known shape yields an empty list, which is still passed on.
  if (const auto* list = std::any_cast<std::vector<std::any>>(&value)) {
    for (const std::any& item : *list) {
      if (const int* i = std::any_cast<int>(&item)) suites.push_back(static_cast<uint16_t>(*i));
      if (const long* l = std::any_cast<long>(&item)) suites.push_back(static_cast<uint16_t>(*l));
      if (const unsigned* u = std::any_cast<unsigned>(&item)) {
        suites.push_back(static_cast<uint16_t>(*u));
      }
    }
  }
  return suites;
}

}  // namespace

void ZKAsyncSocket::startTLS(const std::optional<ZKTLSSettings>& tlsSettings) {
  // Missing settings become an empty settings map, so the context uses its defaults.
  auto packet = std::make_shared<ZKAsyncSpecialPacket>(tlsSettings.value_or(ZKTLSSettings{}));
  ZKAsyncSocketPtr self = shared_from_this();
  // One packet goes into both queues. kQueuedTLS makes any later startTLS on this socket do
  // nothing.
  dispatch_async(socketQueue_, [self, packet] {
    if ((self->flags_ & kSocketStarted) && !(self->flags_ & kQueuedTLS) &&
        !(self->flags_ & kForbidReadsWrites)) {
      self->readQueue_.push_back(packet);
      self->writeQueue_.push_back(packet);
      self->flags_ |= kQueuedTLS;
      // Both queues are prodded, so whichever side is idle reaches the packet now.
      self->maybeDequeueRead();
      self->maybeDequeueWrite();
    }
  });
}

void ZKAsyncSocket::maybeStartTLS() {
  // Both queues must have reached the start packet.
  if ((flags_ & kStartingReadTLS) && (flags_ & kStartingWriteTLS)) ssl_startTLS();
}

bool ZKAsyncSocket::applyTLSSettings(const ZKTLSSettings& tlsSettings) {
  // Every failure closes the socket with the named step and returns false.
  auto fail = [this](const char* message) {
    closeWithError(otherError(message));
    return false;
  };
  auto find = [&tlsSettings](const char* key) -> const std::any* {
    auto it = tlsSettings.find(key);
    return it == tlsSettings.end() ? nullptr : &it->second;
  };

  const std::any* isServerValue = find(kCFStreamSSLIsServer);
  // A missing or false flag creates a client context.
  const bool isServer = isServerValue && BoolOf(*isServerValue);
  SSLContextRef context = nullptr;
  if (SSLNewContext(isServer, &context) != noErr) return fail("Error in SSLNewContext");
  // The context is stored in sslContext_ before any further setup step that can fail.
  sslContext_ = std::make_shared<ZKSecureTransportContext>(context);

  if (SSLSetIOFuncs(context, &SSLReadFunction, &SSLWriteFunction) != noErr) {
    return fail("Error in SSLSetIOFuncs");
  }
  // The socket pointer is the connection reference the I/O functions above cast back.
  if (SSLSetConnection(context, this) != noErr) return fail("Error in SSLSetConnection");

  if (const std::any* value = find(kCFStreamSSLPeerName)) {
    // A peer name that is not text is skipped without failing.
    if (std::optional<std::string> peerName = TextOf(*value)) {
      if (SSLSetPeerDomainName(context, peerName->data(), peerName->size()) != noErr) {
        return fail("Error in SSLSetPeerDomainName");
      }
    }
  }
  if (const std::any* value = find(kCFStreamSSLAllowsAnyRoot)) {
    if (SSLSetAllowsAnyRoot(context, BoolOf(*value)) != noErr) {
      return fail("Error in SSLSetAllowsAnyRoot");
    }
  }
  if (const std::any* value = find(kCFStreamSSLAllowsExpiredRoots)) {
    if (SSLSetAllowsExpiredRoots(context, BoolOf(*value)) != noErr) {
      return fail("Error in SSLSetAllowsExpiredRoots");
    }
  }
  if (const std::any* value = find(kCFStreamSSLValidatesCertificateChain)) {
    if (SSLSetEnableCertVerify(context, BoolOf(*value)) != noErr) {
      return fail("Error in SSLSetEnableCertVerify");
    }
  }
  if (const std::any* value = find(kCFStreamSSLAllowsExpiredCertificates)) {
    if (SSLSetAllowsExpiredCerts(context, BoolOf(*value)) != noErr) {
      return fail("Error in SSLSetAllowsExpiredCerts");
    }
  }
  if (const std::any* value = find(kCFStreamSSLCertificates)) {
    const auto* certificates = std::any_cast<SSLCertificateArray>(value);
    // A value of the wrong type sets an empty certificate array.
    if (SSLSetCertificate(context, certificates ? *certificates : SSLCertificateArray{}) != noErr) {
      return fail("Error in SSLSetCertificate");
    }
  }
  if (const std::any* value = find(kCFStreamSSLLevel)) {
    std::optional<std::string> level = TextOf(*value);
    std::vector<std::pair<SSLProtocol, bool>> calls;
    // An unknown or non-text level matches no row, so no call is made and nothing fails.
    if (level == kCFStreamSocketSecurityLevelSSLv2) {
      calls = {{kSSLProtocolAll, false}, {kSSLProtocol2, true}};
    } else if (level == kCFStreamSocketSecurityLevelSSLv3) {
      calls = {{kSSLProtocolAll, false}, {kSSLProtocol2, true}, {kSSLProtocol3, true}};
    } else if (level == kCFStreamSocketSecurityLevelTLSv1) {
      calls = {{kSSLProtocolAll, false}, {kTLSProtocol1, true}};
    } else if (level == kCFStreamSocketSecurityLevelNegotiatedSSL) {
      calls = {{kSSLProtocolAll, true}};
    }
    // Every call of the row is made; any failure fails the step.
    bool failed = false;
    for (const auto& [protocol, enable] : calls) {
      if (SSLSetProtocolVersionEnabled(context, protocol, enable) != noErr) failed = true;
    }
    if (failed) return fail("Error in SSLSetProtocolVersionEnabled");
  }
  // Keys that are absent leave the context's own choices in place.
  if (const std::any* value = find("ZKAsyncSocketSSLCipherSuites")) {
    std::vector<SSLCipherSuite> suites = SuitesOf(*value);
    if (SSLSetEnabledCiphers(context, suites.data(), suites.size()) != noErr) {
      return fail("Error in SSLSetEnabledCiphers");
    }
  }
  if (const std::any* value = find("ZKAsyncSocketSSLDiffieHellmanParameters")) {
    const auto* parameters = std::any_cast<std::vector<uint8_t>>(value);
    // A value of the wrong type passes a null pointer with length 0.
    const void* bytes = parameters ? parameters->data() : nullptr;
    const size_t length = parameters ? parameters->size() : 0;
    if (SSLSetDiffieHellmanParams(context, bytes, length) != noErr) {
      return fail("Error in SSLSetDiffieHellmanParams");
    }
  }
  return true;
}

void ZKAsyncSocket::ssl_startTLS() {
  auto packet = std::static_pointer_cast<ZKAsyncSpecialPacket>(currentRead_);
  // On failure the socket is already closed.
  if (!applyTLSSettings(packet->tlsSettings)) return;

  // Bytes that came with the last plain read belong to the handshake.
  sslPreBuffer_ = std::make_unique<ZKAsyncSocketPreBuffer>(4096);
  const uint64_t preBufferLength = preBuffer_->availableBytes();
  if (preBufferLength > 0) {
    sslPreBuffer_->ensureCapacityForWrite(preBufferLength);
    std::memcpy(sslPreBuffer_->writeBuffer(), preBuffer_->readBuffer(),
                static_cast<size_t>(preBufferLength));
    preBuffer_->didRead(preBufferLength);
    sslPreBuffer_->didWrite(preBufferLength);
  }

  // A stale close code is cleared, so doReadEOF does not report it for this session.
  sslErrCode_ = noErr;
  ssl_continueSSLHandshake();
}

void ZKAsyncSocket::ssl_continueSSLHandshake() {
  OSStatus status = SSLHandshake(ZKSecureTransportContext::RefOf(sslContext_));
  // On success both start flags are cleared, the socket becomes secure, both copies of the start
  // packet end, and each queue moves on.
  if (status == noErr) {
    flags_ &= ~kStartingReadTLS;
    flags_ &= ~kStartingWriteTLS;
    flags_ |= kSocketSecure;
    notifyDelegate([](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
      d.socketDidSecure(sock);
    });
    endCurrentRead();
    endCurrentWrite();
    maybeDequeueRead();
    maybeDequeueWrite();
  } else if (status != errSSLWouldBlock) {
    closeWithError(sslError(status));
  }
}

void ZKAsyncSocket::flushSSLBuffers() {
  // Decryption is appended only into an empty prebuffer.
  if (preBuffer_->availableBytes() > 0) return;
  SSLContextRef ssl = ZKSecureTransportContext::RefOf(sslContext_);
  if (!ssl) return;
  auto estimate = [&] {
    size_t buffered = 0;
    if (SSLGetBufferedReadSize(ssl, &buffered) != noErr) buffered = 0;
    return socketFDBytesAvailable_ + (sslPreBuffer_ ? sslPreBuffer_->availableBytes() : 0) + buffered;
  };
  uint64_t estimatedBytesAvailable = estimate();
  // Each round decrypts up to the estimate into the prebuffer and estimates again. Any status but
  // noErr, would-block included, ends the loop, and bytes from that last call are still kept.
  while (estimatedBytesAvailable > 0) {
    preBuffer_->ensureCapacityForWrite(estimatedBytesAvailable);
    size_t bytesRead = 0;
    OSStatus result = SSLRead(ssl, preBuffer_->writeBuffer(), static_cast<size_t>(estimatedBytesAvailable),
                              &bytesRead);
    if (bytesRead > 0) preBuffer_->didWrite(bytesRead);
    if (result != noErr) break;
    estimatedBytesAvailable = estimate();
  }
}

int32_t ZKAsyncSocket::sslReadWithBuffer_length(void* buffer, size_t* bufferLength) {
  const size_t wanted = *bufferLength;
  // With no ciphertext anywhere, the layer is told to wait, with length 0, and the read source is
  // resumed.
  if (socketFDBytesAvailable_ == 0 && (!sslPreBuffer_ || sslPreBuffer_->availableBytes() == 0)) {
    resumeReadSource();
    *bufferLength = 0;
    return errSSLWouldBlock;
  }

  size_t totalBytesRead = 0;
  auto* out = static_cast<uint8_t*>(buffer);

  // Bytes taken from the descriptor earlier go first.
  if (sslPreBuffer_ && sslPreBuffer_->availableBytes() > 0) {
    // Ciphertext taken earlier is served first. If it alone fills the request, the descriptor is
    // not touched.
    const size_t bytesToCopy = static_cast<size_t>(std::min<uint64_t>(wanted, sslPreBuffer_->availableBytes()));
    std::memcpy(out, sslPreBuffer_->readBuffer(), bytesToCopy);
    sslPreBuffer_->didRead(bytesToCopy);
    totalBytesRead += bytesToCopy;
    if (totalBytesRead == wanted) {
      *bufferLength = totalBytesRead;
      return noErr;
    }
  }

  OSStatus status = errSSLWouldBlock;
  if (socketFDBytesAvailable_ > 0) {
    const int socketFD = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
    const size_t bytesToRead = wanted - totalBytesRead;
    // For example, if the descriptor holds 1000 bytes and the layer wants 5, all 1000 are read, 5
    // are copied out, and 995 stay in the TLS prebuffer.
    const bool readIntoPreBuffer = socketFDBytesAvailable_ > bytesToRead;
    ssize_t result;
    if (readIntoPreBuffer) {
      // One system call for everything the descriptor holds; the surplus
      // waits in the TLS prebuffer.
      sslPreBuffer_->ensureCapacityForWrite(socketFDBytesAvailable_);
      result = ::read(socketFD, sslPreBuffer_->writeBuffer(), static_cast<size_t>(socketFDBytesAvailable_));
    } else {
      result = ::read(socketFD, out + totalBytesRead, bytesToRead);
    }
    if (result < 0) {
      // Any other read failure, and end of stream, is reported to the layer as an aborted close,
      // which doReadData treats as end of stream.
      status = errno == EWOULDBLOCK ? errSSLWouldBlock : errSSLClosedAbort;
      socketFDBytesAvailable_ = 0;
    } else if (result == 0) {
      status = errSSLClosedAbort;
      socketFDBytesAvailable_ = 0;
    } else {
      size_t bytesReadFromSocket = static_cast<size_t>(result);
      if (socketFDBytesAvailable_ > bytesReadFromSocket) {
        socketFDBytesAvailable_ -= bytesReadFromSocket;
      } else {
        socketFDBytesAvailable_ = 0;
      }
      if (readIntoPreBuffer) {
        sslPreBuffer_->didWrite(bytesReadFromSocket);
        const size_t bytesToCopy = std::min(bytesToRead, bytesReadFromSocket);
        std::memcpy(out + totalBytesRead, sslPreBuffer_->readBuffer(), bytesToCopy);
        sslPreBuffer_->didRead(bytesToCopy);
        totalBytesRead += bytesToCopy;
      } else {
        totalBytesRead += bytesReadFromSocket;
      }
      // A short result is returned as would-block together with the bytes gathered so far.
      status = totalBytesRead == wanted ? noErr : errSSLWouldBlock;
    }
  }

  // The descriptor is empty now: make sure its next bytes are heard of.
  if (status == errSSLWouldBlock && socketFDBytesAvailable_ == 0 &&
      (!sslPreBuffer_ || sslPreBuffer_->availableBytes() == 0)) {
    resumeReadSource();
  }
  *bufferLength = totalBytesRead;
  return status;
}

int32_t ZKAsyncSocket::sslWriteWithBuffer_length(const void* buffer, size_t* bufferLength) {
  // Once the descriptor has refused bytes, nothing is sent until the write source reports room
  // again.
  if (!(flags_ & kSocketCanAcceptBytes)) {
    resumeWriteSource();
    *bufferLength = 0;
    return errSSLWouldBlock;
  }
  const size_t bytesToWrite = *bufferLength;
  const int socketFD = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so the failure comes back as
  // an error instead.
  ssize_t result = ::send(socketFD, buffer, bytesToWrite, MSG_NOSIGNAL);
  // Whenever the descriptor takes less than everything, the write source is
  // what tells when to go on: the handshake depends on it as much as the
  // write engine does.
  if (result < 0) {
    // errno is read before anything else can change it.
    const bool wouldBlock = errno == EWOULDBLOCK;
    flags_ &= ~kSocketCanAcceptBytes;
    *bufferLength = 0;
    if (!wouldBlock) return errSSLClosedAbort;
    resumeWriteSource();
    return errSSLWouldBlock;
  }
  *bufferLength = static_cast<size_t>(result);
  // For example, sending 1000 of 1500 bytes reports 1000 and returns would-block.
  if (static_cast<size_t>(result) == bytesToWrite) return noErr;
  flags_ &= ~kSocketCanAcceptBytes;
  resumeWriteSource();
  return errSSLWouldBlock;
}
