// The write side of the socket: queued write requests and the engine that
// pushes them into the descriptor or through the TLS layer.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "httpserver/ZKAsyncSocket.h"
#include "httpserver/ZKSecureTransportContext.h"

namespace {

// The most handed to the TLS layer in one call.
constexpr uint64_t kMaxTLSWriteChunk = 32768;

}  // namespace

// Null or empty data is dropped at once, so no delegate callback ever comes for it. The packet is
// built on the caller's thread but appended only on the socket queue. It is appended only if the
// socket has started and reads and writes are not forbidden; otherwise it is discarded silently.
void ZKAsyncSocket::writeData_withTimeout_tag(ZKConstData data, double timeout, int64_t tag) {
  if (!data || data->empty()) return;
  auto packet = std::make_shared<ZKAsyncWritePacket>(std::move(data), timeout, tag);
  ZKAsyncSocketPtr self = shared_from_this();
  dispatch_async(socketQueue_, [self, packet] {
    if ((self->flags_ & kSocketStarted) && !(self->flags_ & kForbidReadsWrites)) {
      self->writeQueue_.push_back(packet);
      self->maybeDequeueWrite();
    }
  });
}

// Runs synchronously on the socket queue so it reads currentWrite_ and bytesDone without racing
// the write engine. When the current item is not a write packet, or nothing is in flight, every
// output is zero and the result is NaN.
float ZKAsyncSocket::progressOfWriteReturningTag_bytesDone_total(int64_t* tagPtr,
                                                                 uint64_t* donePtr,
                                                                 uint64_t* totalPtr) {
  float result = NAN;
  onSocketQueueSync([&] {
    auto packet = std::dynamic_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
    if (!packet) {
      if (tagPtr) *tagPtr = 0;
      if (donePtr) *donePtr = 0;
      if (totalPtr) *totalPtr = 0;
      result = NAN;
      return;
    }
    const uint64_t total = packet->buffer->size();
    if (tagPtr) *tagPtr = packet->tag;
    if (donePtr) *donePtr = packet->bytesDone;
    if (totalPtr) *totalPtr = total;
    // For example, 1500 of 6000 bytes done gives 0.25.
    result = static_cast<float>(static_cast<double>(packet->bytesDone) / static_cast<double>(total));
  });
  return result;
}

// Starts the next item only when none is in flight and the socket is connected, so at most one
// write is active. A special packet hands over to the TLS start instead of writing. A data packet
// gets its timer and is written at once. With the queue empty, a requested disconnect-after-writes
// closes the socket now. If disconnect-after-reads is also set, the close waits until no read is
// queued or in progress.
void ZKAsyncSocket::maybeDequeueWrite() {
  if (currentWrite_ || !(flags_ & kConnected)) return;
  if (!writeQueue_.empty()) {
    currentWrite_ = writeQueue_.front();
    writeQueue_.pop_front();
    if (std::dynamic_pointer_cast<ZKAsyncSpecialPacket>(currentWrite_)) {
      flags_ |= kStartingWriteTLS;
      maybeStartTLS();
    } else {
      auto packet = std::static_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
      setupWriteTimerWithTimeout(packet->timeout);
      doWriteData();
    }
  } else if (flags_ & kDisconnectAfterWrites) {
    if (flags_ & kDisconnectAfterReads) {
      if (readQueue_.empty() && !currentRead_) closeWithError(nullptr);
    } else {
      closeWithError(nullptr);
    }
  }
}

void ZKAsyncSocket::doWriteData() {
  // The checks run in order. With no work or writes paused, the source sleeps. When the descriptor
  // is not known to be writable, the source is armed to wait. A pending TLS start continues the
  // handshake only once the read side has also reached it.
  if (!currentWrite_ || (flags_ & kWritesPaused)) {
    // Nothing to write now: the source goes back to sleep.
    if (flags_ & kSocketCanAcceptBytes) suspendWriteSource();
    return;
  }
  if (!(flags_ & kSocketCanAcceptBytes)) {
    resumeWriteSource();
    return;
  }
  if (flags_ & kStartingWriteTLS) {
    if (flags_ & kStartingReadTLS) {
      ssl_continueSSLHandshake();
    } else {
      // The read side has not reached the TLS start yet.
      suspendWriteSource();
    }
    return;
  }

  auto packet = std::static_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
  const uint64_t length = packet->buffer->size();
  bool waiting = false;
  ZKErrorPtr error;
  uint64_t bytesWritten = 0;

  if (flags_ & kSocketSecure) {
    SSLContextRef ssl = ZKSecureTransportContext::RefOf(sslContext_);
    bool hasNewDataToWrite = true;

    // sslWriteCachedLength_ holds the size of a chunk the layer accepted in an earlier call that
    // returned would-block. Those bytes count toward bytesDone only when this empty call succeeds.
    if (sslWriteCachedLength_ > 0) {
      // The layer still holds a chunk it took earlier: let it send that first.
      size_t processed = 0;
      OSStatus result = SSLWrite(ssl, nullptr, 0, &processed);
      if (result == noErr) {
        bytesWritten = sslWriteCachedLength_;
        sslWriteCachedLength_ = 0;
        // If the flushed chunk finishes the packet, for example 5000 done plus 1000 flushed of
        // 6000, no new data is offered.
        if (packet->bytesDone + bytesWritten >= length) hasNewDataToWrite = false;
      } else {
        if (result == errSSLWouldBlock) {
          waiting = true;
        } else {
          error = sslError(result);
        }
        hasNewDataToWrite = false;
      }
    }

    if (hasNewDataToWrite) {
      // Writing resumes after the bytes already done plus any chunk flushed just above. With
      // 100000 bytes left and no blocking, the calls offer 32768, 32768, 32768 and 1696.
      const uint8_t* buffer = packet->buffer->data() + packet->bytesDone + bytesWritten;
      uint64_t bytesToWrite = length - packet->bytesDone - bytesWritten;
      bool keepLooping = true;
      while (keepLooping) {
        const uint64_t sslBytesToWrite = std::min(bytesToWrite, kMaxTLSWriteChunk);
        size_t sslBytesWritten = 0;
        OSStatus result = SSLWrite(ssl, buffer, static_cast<size_t>(sslBytesToWrite), &sslBytesWritten);
        if (result == noErr) {
          buffer += sslBytesWritten;
          bytesWritten += sslBytesWritten;
          bytesToWrite -= sslBytesWritten;
          keepLooping = bytesToWrite > 0;
        } else {
          if (result == errSSLWouldBlock) {
            // The layer kept the chunk: it counts once it has gone out.
            waiting = true;
            // The whole chunk size is stored, not sslBytesWritten. The next call offsets by it
            // after flushing, so the same bytes are never offered twice.
            sslWriteCachedLength_ = sslBytesToWrite;
          } else {
            error = sslError(result);
          }
          keepLooping = false;
        }
      }
    }
  } else {
    // The IPv4 descriptor is used when it is open; otherwise the IPv6 one.
    const int socketFD = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
    const uint8_t* buffer = packet->buffer->data() + packet->bytesDone;
    const uint64_t bytesToWrite = length - packet->bytesDone;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure comes back as a negative
    // result instead.
    ssize_t result = ::send(socketFD, buffer, static_cast<size_t>(bytesToWrite), MSG_NOSIGNAL);
    if (result < 0) {
      // Only EWOULDBLOCK means wait. Any other errno becomes an error, and the socket is closed
      // below.
      if (errno == EWOULDBLOCK) {
        waiting = true;
      } else {
        error = errnoErrorWithReason("Error in write() function");
      }
    } else {
      // A zero result leaves bytesWritten at zero, so the packet neither completes nor reports
      // progress, and the source is armed to wait.
      bytesWritten = static_cast<uint64_t>(result);
    }
  }

  // Clearing the writable flag and arming the source makes the next doWriteData call come from the
  // source once more bytes can be taken.
  if (waiting) {
    flags_ &= ~kSocketCanAcceptBytes;
    resumeWriteSource();
  }

  bool done = false;
  if (bytesWritten > 0) {
    packet->bytesDone += bytesWritten;
    done = packet->bytesDone == length;
  }

  // On completion the delegate is told the tag and the next item starts. If an error came with the
  // final bytes, the packet still completes, but the socket closes below instead of dequeuing.
  if (done) {
    completeCurrentWrite();
    if (!error) {
      maybeDequeueWrite();
      return;
    }
  } else {
    if (!waiting && !error) {
      // The descriptor took only part: wait until it can take more.
      flags_ &= ~kSocketCanAcceptBytes;
      resumeWriteSource();
    }
    // Progress is reported with the bytes of this call only, not the running total.
    if (bytesWritten > 0) {
      const int64_t tag = packet->tag;
      notifyDelegate([bytesWritten, tag](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
        d.socket_didWritePartialDataOfLength_tag(sock, bytesWritten, tag);
      });
    }
  }

  // The close comes after any delegate notification has been queued, so progress is reported
  // before the close.
  if (error) closeWithError(error);
}

// The tag is copied before endCurrentWrite releases the packet, and the delegate is notified
// first.
void ZKAsyncSocket::completeCurrentWrite() {
  auto packet = std::static_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
  const int64_t tag = packet->tag;
  notifyDelegate([tag](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
    d.socket_didWriteDataWithTag(sock, tag);
  });
  endCurrentWrite();
}

// Cancelling the timer keeps a pending timeout from firing against the next packet. Clearing
// currentWrite_ is what lets maybeDequeueWrite start another item.
void ZKAsyncSocket::endCurrentWrite() {
  if (writeTimer_) {
    dispatch_source_cancel(writeTimer_);
    writeTimer_.reset();
  }
  currentWrite_.reset();
}

// Any earlier timer is cancelled before it is replaced. The handler holds only a weak reference,
// so the timer does not keep the socket alive. DISPATCH_TIME_FOREVER as the interval makes the
// timer fire once.
void ZKAsyncSocket::setupWriteTimerWithTimeout(double timeout) {
  if (!(timeout >= 0.0)) return;  // negative and NaN: none
  if (writeTimer_) dispatch_source_cancel(writeTimer_);
  writeTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, socketQueue_);
  std::weak_ptr<ZKAsyncSocket> weakSelf = weak_from_this();
  dispatch_source_set_event_handler(writeTimer_, [weakSelf] {
    if (ZKAsyncSocketPtr self = weakSelf.lock()) self->doWriteTimeout();
  });
  dispatch_source_set_timer(writeTimer_, timeAfterSeconds(timeout),
                            DISPATCH_TIME_FOREVER, 0);
  dispatch_resume(writeTimer_);
}

// Writes are paused, so doWriteData returns early while the delegate decides. The question goes to
// the delegate queue and the answer hops back to the socket queue. elapsed is the packet's timeout
// so far, extensions included. Without a delegate or a delegate queue, a zero extension closes the
// socket at once.
void ZKAsyncSocket::doWriteTimeout() {
  auto packet = std::dynamic_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
  if (!packet) return;
  flags_ |= kWritesPaused;
  DelegatePtr theDelegate = delegate_.lock();
  if (delegateQueue_ && theDelegate) {
    ZKAsyncSocketPtr self = shared_from_this();
    const int64_t tag = packet->tag;
    const double elapsed = packet->timeout;
    const uint64_t bytesDone = packet->bytesDone;
    dispatch_async(delegateQueue_, [self, theDelegate, packet, tag, elapsed, bytesDone] {
      double extension = theDelegate->socket_shouldTimeoutWriteWithTag_elapsed_bytesDone(
          self, tag, elapsed, bytesDone);
      dispatch_async(self->socketQueue_, [self, extension] {
        self->doWriteTimeoutWithExtension(extension);
      });
    });
  } else {
    doWriteTimeoutWithExtension(0.0);
  }
}

// A positive extension adds to the packet's timeout and rearms the same timer from now, then
// resumes writing. For example, timeout 10 plus 5 reports 15 at the next timeout. Zero, a negative
// value or NaN closes the socket with a timeout error. The packet check ignores an answer that
// arrives after the write has already ended.
void ZKAsyncSocket::doWriteTimeoutWithExtension(double timeoutExtension) {
  auto packet = std::dynamic_pointer_cast<ZKAsyncWritePacket>(currentWrite_);
  if (!packet) return;
  if (timeoutExtension > 0.0) {
    packet->timeout += timeoutExtension;
    if (writeTimer_) {
      dispatch_source_set_timer(writeTimer_,
                                timeAfterSeconds(timeoutExtension),
                                DISPATCH_TIME_FOREVER, 0);
    }
    flags_ &= ~kWritesPaused;
    doWriteData();
  } else {
    closeWithError(writeTimeoutError());
  }
}
