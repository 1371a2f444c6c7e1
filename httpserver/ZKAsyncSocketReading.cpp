// The read side of the socket: queued read requests and the engine that
// fills them from the prebuffer, the descriptor or the TLS layer.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "httpserver/ZKAsyncSocket.h"
#include "httpserver/ZKSecureTransportContext.h"

// --- Requests ------------------------------------------------------------------------

void ZKAsyncSocket::queueRead(std::shared_ptr<ZKAsyncPacket> packet) {
  // Always through the queue, even from the socket queue itself.
  ZKAsyncSocketPtr self = shared_from_this();
  // The block holds a strong reference, so the socket stays alive until it runs on socketQueue_. A
  // packet that arrives before the socket has started, or after reads and writes are forbidden, is
  // dropped without any notice.
  dispatch_async(socketQueue_, [self, packet = std::move(packet)] {
    if ((self->flags_ & kSocketStarted) && !(self->flags_ & kForbidReadsWrites)) {
      self->readQueue_.push_back(packet);
      self->maybeDequeueRead();
    }
  });
}

// This passes no buffer, offset 0 and maxLength 0. A zero maxLength is never compared against
// bytesDone, so the read takes whatever one pass finds, with no cap.
void ZKAsyncSocket::readDataWithTimeout_tag(double timeout, int64_t tag) {
  readDataWithTimeout_buffer_bufferOffset_maxLength_tag(timeout, nullptr, 0, 0, tag);
}

void ZKAsyncSocket::readDataWithTimeout_buffer_bufferOffset_tag(double timeout, ZKMutableData buffer,
                                                                uint64_t offset, int64_t tag) {
  readDataWithTimeout_buffer_bufferOffset_maxLength_tag(timeout, std::move(buffer), offset, 0, tag);
}

void ZKAsyncSocket::readDataWithTimeout_buffer_bufferOffset_maxLength_tag(
    double timeout, ZKMutableData buffer, uint64_t offset, uint64_t length, int64_t tag) {
  // An offset past the end of the supplied buffer drops the request silently. So does any nonzero
  // offset when there is no buffer. For example, a 10-byte buffer accepts offsets 0 through 10.
  if (offset > (buffer ? buffer->size() : 0)) return;
  // The third packet argument is the cap and the fifth, readLength, stays 0. With no terminator
  // either, doReadData treats the packet as a read of whatever is available.
  queueRead(std::make_shared<ZKAsyncReadPacket>(std::move(buffer), offset, length, timeout, 0,
                                                std::nullopt, tag));
}

void ZKAsyncSocket::readDataToLength_withTimeout_tag(uint64_t length, double timeout, int64_t tag) {
  readDataToLength_withTimeout_buffer_bufferOffset_tag(length, timeout, nullptr, 0, tag);
}

void ZKAsyncSocket::readDataToLength_withTimeout_buffer_bufferOffset_tag(
    uint64_t length, double timeout, ZKMutableData buffer, uint64_t offset, int64_t tag) {
  // A zero length is refused because readLength 0 is what marks a read-available packet. It cannot
  // also mean an exact-length read.
  if (length == 0) return;
  if (offset > (buffer ? buffer->size() : 0)) return;
  queueRead(std::make_shared<ZKAsyncReadPacket>(std::move(buffer), offset, 0, timeout, length,
                                                std::nullopt, tag));
}

void ZKAsyncSocket::readDataToData_withTimeout_tag(const ZKSocketBytes& data, double timeout,
                                                   int64_t tag) {
  readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(data, timeout, nullptr, 0, 0, tag);
}

void ZKAsyncSocket::readDataToData_withTimeout_buffer_bufferOffset_tag(const ZKSocketBytes& data,
                                                                       double timeout,
                                                                       ZKMutableData buffer,
                                                                       uint64_t offset, int64_t tag) {
  readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(data, timeout, std::move(buffer),
                                                               offset, 0, tag);
}

void ZKAsyncSocket::readDataToData_withTimeout_maxLength_tag(const ZKSocketBytes& data,
                                                             double timeout, uint64_t length,
                                                             int64_t tag) {
  readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(data, timeout, nullptr, 0, length,
                                                               tag);
}

void ZKAsyncSocket::readDataToData_withTimeout_buffer_bufferOffset_maxLength_tag(
    const ZKSocketBytes& data, double timeout, ZKMutableData buffer, uint64_t offset,
    uint64_t length, int64_t tag) {
  if (data.empty()) return;
  if (offset > (buffer ? buffer->size() : 0)) return;
  // A cap shorter than the terminator could never hold a match, so the request is dropped. For
  // example, a 2-byte terminator with length 1 is refused, while length 0 means no cap.
  if (length > 0 && length < data.size()) return;
  queueRead(std::make_shared<ZKAsyncReadPacket>(std::move(buffer), offset, length, timeout, 0, data,
                                                tag));
}

float ZKAsyncSocket::progressOfReadReturningTag_bytesDone_total(int64_t* tagPtr, uint64_t* donePtr,
                                                                uint64_t* totalPtr) {
  float result = NAN;
  // This runs synchronously on the socket queue, so it sees a consistent currentRead_. When
  // nothing is current, or the current packet is a TLS start packet, every output is 0 and NaN is
  // returned.
  onSocketQueueSync([&] {
    auto packet = std::dynamic_pointer_cast<ZKAsyncReadPacket>(currentRead_);
    if (!packet) {
      if (tagPtr) *tagPtr = 0;
      if (donePtr) *donePtr = 0;
      if (totalPtr) *totalPtr = 0;
      result = NAN;
      return;
    }
    if (tagPtr) *tagPtr = packet->tag;
    if (donePtr) *donePtr = packet->bytesDone;
    if (totalPtr) *totalPtr = packet->readLength;
    // The fraction is bytesDone over the fixed length, for example 300 of 1200 gives 0.25. Reads
    // without a fixed length always report 1.0.
    result = packet->readLength > 0
                 ? static_cast<float>(static_cast<double>(packet->bytesDone) /
                                      static_cast<double>(packet->readLength))
                 : 1.0f;
  });
  return result;
}

// --- The queue -------------------------------------------------------------------------

void ZKAsyncSocket::maybeDequeueRead() {
  // Only one read is active at a time, and only while connected. Queued packets wait until the
  // current one ends.
  if (currentRead_ || !(flags_ & kConnected)) return;
  if (!readQueue_.empty()) {
    currentRead_ = readQueue_.front();
    readQueue_.pop_front();
    // A TLS start packet only marks the read side as arrived. maybeStartTLS goes on only once the
    // write queue has reached its copy of the same packet.
    if (std::dynamic_pointer_cast<ZKAsyncSpecialPacket>(currentRead_)) {
      flags_ |= kStartingReadTLS;
      maybeStartTLS();
    } else {
      auto packet = std::static_pointer_cast<ZKAsyncReadPacket>(currentRead_);
      // The timer is armed before the first attempt, so a read that cannot finish at once can
      // still time out.
      setupReadTimerWithTimeout(packet->timeout);
      doReadData();
    }
  } else if (flags_ & kDisconnectAfterReads) {
    // If writes must also drain, the socket closes only when no write is queued or in progress.
    // Otherwise the empty read queue alone is enough to close.
    if (flags_ & kDisconnectAfterWrites) {
      if (writeQueue_.empty() && !currentWrite_) closeWithError(nullptr);
    } else {
      closeWithError(nullptr);
    }
  } else if (flags_ & kSocketSecure) {
    // Decrypt ahead, so that bytes the TLS layer holds are not left waiting
    // for a read source event that may never come.
    flushSSLBuffers();
    // Listening resumes only while the prebuffer is empty. Otherwise decrypted bytes are already
    // waiting for the next queued read.
    if (preBuffer_->availableBytes() == 0) resumeReadSource();
  }
}

// --- The engine ----------------------------------------------------------------------------

namespace {

// Moves n bytes from the prebuffer to the end of the packet's data.
void TakeFromPreBuffer(ZKAsyncReadPacket& packet, ZKAsyncSocketPreBuffer& preBuffer, uint64_t n) {
  // The packet grows first, so the destination after bytesDone has room. didRead runs even for 0,
  // which resets both prebuffer positions once it is empty.
  packet.ensureCapacityForAdditionalDataOfLength(n);
  if (n > 0) {
    std::memcpy(packet.buffer->data() + packet.startOffset + packet.bytesDone, preBuffer.readBuffer(),
                static_cast<size_t>(n));
  }
  preBuffer.didRead(n);
  packet.bytesDone += n;
}

}  // namespace

void ZKAsyncSocket::doReadData() {
  // kReadsPaused is set while a timeout waits for the delegate's answer.
  if (!currentRead_ || (flags_ & kReadsPaused)) {
    // Nothing to read into now: keep decrypted bytes ready, and quieten the
    // source while bytes wait in the descriptor.
    if (flags_ & kSocketSecure) flushSSLBuffers();
    // The source is suspended while the descriptor still holds bytes, so it does not keep
    // reporting data that no read will take yet.
    if (socketFDBytesAvailable_ > 0) suspendReadSource();
    return;
  }

  const bool secure = (flags_ & kSocketSecure) != 0;
  SSLContextRef ssl = secure ? ZKSecureTransportContext::RefOf(sslContext_) : nullptr;
  // The estimate is the descriptor count, plus, under TLS, the ciphertext held in sslPreBuffer_
  // and the plaintext buffered inside the TLS layer. For example, 0 + 100 + 20 gives 120. A failed
  // buffered-size query counts as 0.
  uint64_t estimatedBytesAvailable = socketFDBytesAvailable_;
  if (secure) {
    size_t buffered = 0;
    if (SSLGetBufferedReadSize(ssl, &buffered) != noErr) buffered = 0;
    estimatedBytesAvailable += (sslPreBuffer_ ? sslPreBuffer_->availableBytes() : 0) + buffered;
  }
  const bool hasBytesAvailable = estimatedBytesAvailable > 0;

  // Nothing is waiting anywhere, so the read source is resumed and the next incoming bytes call
  // back in.
  if (!hasBytesAvailable && preBuffer_->availableBytes() == 0) {
    resumeReadSource();
    return;
  }

  // During a TLS start the current read is the special packet, and incoming bytes feed the
  // handshake instead of a read. They do so only once the write side has also reached the start.
  if (flags_ & kStartingReadTLS) {
    if (flags_ & kStartingWriteTLS) {
      ssl_continueSSLHandshake();
    } else {
      // The write side has not reached the TLS start yet.
      suspendReadSource();
    }
    return;
  }

  auto packet = std::static_pointer_cast<ZKAsyncReadPacket>(currentRead_);
  bool done = false;
  ZKErrorPtr error;
  uint64_t totalBytesReadForCurrentRead = 0;

  // Step one: bytes already taken from the connection.
  if (preBuffer_->availableBytes() > 0) {
    bool found = false;
    // The packet's own length rule decides how many prebuffered bytes to take. For a terminator
    // read it also reports whether the terminator lies among them.
    uint64_t bytesToCopy =
        packet->term ? packet->readLengthForTermWithPreBuffer_found(*preBuffer_, &found)
                     : packet->readLengthForNonTermWithHint(preBuffer_->availableBytes());
    TakeFromPreBuffer(*packet, *preBuffer_, bytesToCopy);
    totalBytesReadForCurrentRead += bytesToCopy;

    // There are three kinds of read. An exact-length read ends at readLength. A terminator read
    // ends when the terminator is found, and is an error if it reaches maxLength first. A capped
    // read-available ends at exactly maxLength.
    if (packet->readLength > 0) {
      done = packet->bytesDone == packet->readLength;
    } else if (packet->term) {
      if (found) {
        done = true;
      } else if (packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
        error = readMaxedOutError();
      }
    } else if (packet->maxLength > 0 && packet->bytesDone == packet->maxLength) {
      done = true;
    }
  }

  bool socketEOF = (flags_ & kSocketHasReadEOF) != 0;
  // waiting is true when the only thing in the way is the lack of bytes. The dispositions at the
  // end then resume the read source.
  bool waiting = !done && !error && !socketEOF && !hasBytesAvailable;

  // Step two: the descriptor, or the TLS layer.
  if (!done && !error && !socketEOF && hasBytesAvailable) {
    bool readIntoPreBuffer = false;
    // For terminator reads, the packet may ask for the bytes to land in the prebuffer rather than
    // its own buffer, so bytes past the terminator stay there for later reads.
    uint64_t bytesToRead =
        packet->term
            ? packet->readLengthForTermWithHint_shouldPreBuffer(estimatedBytesAvailable,
                                                                &readIntoPreBuffer)
            : packet->readLengthForNonTermWithHint(estimatedBytesAvailable);

    uint8_t* buffer;
    if (readIntoPreBuffer) {
      preBuffer_->ensureCapacityForWrite(bytesToRead);
      buffer = preBuffer_->writeBuffer();
    } else {
      packet->ensureCapacityForAdditionalDataOfLength(bytesToRead);
      buffer = packet->buffer->data() + packet->startOffset + packet->bytesDone;
    }

    uint64_t bytesRead = 0;
    if (secure) {
      OSStatus result = noErr;
      // SSLRead is repeated until the request is full or a call returns anything but noErr. Each
      // call writes after the bytes so far. For example, with 100 wanted, reads of 60 and then 40
      // end the loop.
      do {
        size_t loopBytesRead = 0;
        result = SSLRead(ssl, buffer + bytesRead, static_cast<size_t>(bytesToRead - bytesRead),
                         &loopBytesRead);
        bytesRead += loopBytesRead;
      } while (result == noErr && bytesRead < bytesToRead);

      if (result != noErr) {
        // Would-block means the layer needs more ciphertext. A graceful or aborted close is
        // handled as end of stream, and the code is kept so doReadEOF can pick the error it
        // reports.
        if (result == errSSLWouldBlock) {
          waiting = true;
        } else if (result == errSSLClosedGraceful || result == errSSLClosedAbort) {
          // The incoming stream ended; the code tells how.
          socketEOF = true;
          sslErrCode_ = result;
        } else {
          error = sslError(result);
        }
      }
      // socketFDBytesAvailable_ is kept by the TLS layer's input function.
    } else {
      const int socketFD = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
      // This is a single non-blocking read with no retry. Any shortfall is left to the next pass.
      ssize_t result = ::read(socketFD, buffer, static_cast<size_t>(bytesToRead));
      if (result < 0) {
        if (errno == EWOULDBLOCK) {
          waiting = true;
        } else {
          error = errnoErrorWithReason("Error in read() function");
        }
        // The count is cleared on every failure, so later estimates do not promise bytes the
        // descriptor no longer reports.
        socketFDBytesAvailable_ = 0;
      } else if (result == 0) {
        socketEOF = true;
        socketFDBytesAvailable_ = 0;
      } else {
        bytesRead = static_cast<uint64_t>(result);
        // For example, with a count of 500, reading 200 of 200 leaves 300, while reading 150 of
        // 200 or 500 of 500 leaves 0.
        if (bytesRead < bytesToRead) {
          // The descriptor gave less than it said: it is empty now.
          socketFDBytesAvailable_ = 0;
        } else if (socketFDBytesAvailable_ <= bytesRead) {
          socketFDBytesAvailable_ = 0;
        } else {
          socketFDBytesAvailable_ -= bytesRead;
        }
        // An emptied descriptor means the next bytes must come through the read source.
        if (socketFDBytesAvailable_ == 0) waiting = true;
      }
    }

    if (bytesRead > 0) {
      if (packet->readLength > 0) {
        packet->bytesDone += bytesRead;
        totalBytesReadForCurrentRead += bytesRead;
        done = packet->bytesDone == packet->readLength;
      } else if (packet->term) {
        // The bytes go into the prebuffer first. The packet then takes up to the terminator, or
        // everything if it is not found, and the rest stays for the next read.
        if (readIntoPreBuffer) {
          preBuffer_->didWrite(bytesRead);
          bool found = false;
          uint64_t bytesToCopy = packet->readLengthForTermWithPreBuffer_found(*preBuffer_, &found);
          TakeFromPreBuffer(*packet, *preBuffer_, bytesToCopy);
          totalBytesReadForCurrentRead += bytesToCopy;
          done = found;
        } else {
          // A result of 0 means the terminator ends exactly at the last byte read, a positive
          // result counts bytes past it, and a negative one means it was not found. For example,
          // 50 bytes read with the terminator ending at byte 40 gives overflow 10 and underflow
          // 40, and the 10 move to the prebuffer.
          int64_t overflow = packet->searchForTermAfterPreBuffering(static_cast<int64_t>(bytesRead));
          if (overflow == 0) {
            packet->bytesDone += bytesRead;
            totalBytesReadForCurrentRead += bytesRead;
            done = true;
          } else if (overflow > 0) {
            // Bytes after the terminator belong to later reads.
            const uint64_t underflow = bytesRead - static_cast<uint64_t>(overflow);
            preBuffer_->ensureCapacityForWrite(static_cast<uint64_t>(overflow));
            std::memcpy(preBuffer_->writeBuffer(),
                        packet->buffer->data() + packet->startOffset + packet->bytesDone + underflow,
                        static_cast<size_t>(overflow));
            preBuffer_->didWrite(static_cast<uint64_t>(overflow));
            packet->bytesDone += underflow;
            totalBytesReadForCurrentRead += underflow;
            done = true;
          } else {
            packet->bytesDone += bytesRead;
            totalBytesReadForCurrentRead += bytesRead;
          }
        }
        // The cap is checked against the running total, so it can trip on any pass that ends
        // without a terminator.
        if (!done && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
          error = readMaxedOutError();
        }
      } else {
        // A read-available packet finishes with whatever this single read returned.
        packet->bytesDone += bytesRead;
        totalBytesReadForCurrentRead += bytesRead;
        done = true;
      }
    }
  }

  // A read of what is available is done with whatever this pass took.
  if (!done && packet->readLength == 0 && !packet->term) {
    // A pass that took nothing leaves the read queued.
    done = totalBytesReadForCurrentRead > 0;
  }

  if (done) {
    completeCurrentRead();
    if (error) {
      closeWithError(error);
      return;
    }
    // With the stream at its end and nothing prebuffered, no later read could ever be served.
    if (socketEOF && preBuffer_->availableBytes() == 0) {
      doReadEOF();
      return;
    }
    // The next read starts at once, so bytes left in the prebuffer serve it without waiting for a
    // source event.
    maybeDequeueRead();
    // The next read may have run, and even closed the socket, already.
    if (!(flags_ & kConnected)) return;
  } else if (totalBytesReadForCurrentRead > 0) {
    // Partial progress reports only the bytes taken during this pass, not the packet's running
    // total.
    const int64_t tag = packet->tag;
    notifyDelegate([totalBytesReadForCurrentRead, tag](ZKAsyncSocketDelegate& d,
                                                       const ZKAsyncSocketPtr& sock) {
      d.socket_didReadPartialDataOfLength_tag(sock, totalBytesReadForCurrentRead, tag);
    });
  }

  // Errors win over end of stream, which wins over waiting for more bytes.
  if (error) {
    closeWithError(error);
  } else if (socketEOF) {
    doReadEOF();
  } else if (waiting) {
    resumeReadSource();
  } else if (secure && !done) {
    // The TLS layer filled the whole request: the descriptor held more than
    // the last count said, and more may wait there or in the layer, with the
    // read source possibly quiet. Look again rather than stall.
    ZKAsyncSocketPtr self = shared_from_this();
    // The retry goes back through the queue instead of calling doReadData directly.
    dispatch_async(socketQueue_, [self] { self->doReadData(); });
  }
}

void ZKAsyncSocket::doReadEOF() {
  // The flag is set first, so later doReadData passes skip the descriptor and serve only the
  // prebuffer.
  flags_ |= kSocketHasReadEOF;
  if (flags_ & kSocketSecure) {
    // Decrypted bytes still count for the reads.
    flushSSLBuffers();
  }

  bool shouldDisconnect = false;
  ZKErrorPtr error;
  if ((flags_ & kStartingReadTLS) || (flags_ & kStartingWriteTLS)) {
    // The handshake can never finish now.
    shouldDisconnect = true;
    error = sslError(errSSLClosedAbort);
  } else if (flags_ & kReadStreamClosed) {
    shouldDisconnect = false;
  } else if (preBuffer_->availableBytes() > 0) {
    // Queued reads go on being served from the prebuffer.
    shouldDisconnect = false;
  } else if (config_ & kAllowHalfDuplexConnection) {
    // A zero-timeout poll asks, without blocking, whether the descriptor can still be written. If
    // it can, the connection stays open half-closed for writing.
    pollfd pfd{};
    pfd.fd = socket4FD_ != -1 ? socket4FD_ : socket6FD_;
    pfd.events = POLLOUT;
    ::poll(&pfd, 1, 0);
    if (pfd.revents & POLLOUT) {
      shouldDisconnect = false;
      flags_ |= kReadStreamClosed;
      notifyDelegate([](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
        d.socketDidCloseReadStream(sock);
      });
    } else {
      shouldDisconnect = true;
    }
  } else {
    shouldDisconnect = true;
  }

  if (!shouldDisconnect) {
    // The connection is kept, but nothing more can arrive, so the read source is quietened.
    suspendReadSource();
    return;
  }
  if (!error) {
    // A stored TLS close code other than a graceful close becomes a TLS error. Anything else is
    // reported as an ordinary closed connection.
    error = (sslErrCode_ != noErr && sslErrCode_ != errSSLClosedGraceful) ? sslError(sslErrCode_)
                                                                          : connectionClosedError();
  }
  closeWithError(error);
}

void ZKAsyncSocket::completeCurrentRead() {
  auto packet = std::static_pointer_cast<ZKAsyncReadPacket>(currentRead_);
  ZKMutableData result;
  // A buffer the packet owns is trimmed to exactly bytesDone and handed over whole.
  if (packet->bufferOwner) {
    packet->buffer->resize(static_cast<size_t>(packet->bytesDone));
    result = packet->buffer;
  } else {
    const uint64_t end = packet->startOffset + packet->bytesDone;
    if (packet->buffer->size() > packet->originalBufferLength) {
      // A caller's buffer is shrunk back to its original length, or to the read's end if that is
      // longer. For example, original 100, offset 100 and 20 bytes done on a buffer grown to 200
      // gives 120. Because the offset is nonzero, a 20-byte copy is what the delegate receives.
      packet->buffer->resize(static_cast<size_t>(std::max(end, packet->originalBufferLength)));
    }
    if (packet->startOffset == 0 && packet->buffer->size() == end) {
      result = packet->buffer;
    } else {
      // The delegate sees exactly the bytes of this read.
      auto begin = packet->buffer->begin() + static_cast<long>(packet->startOffset);
      result = std::make_shared<std::vector<uint8_t>>(begin, begin + static_cast<long>(packet->bytesDone));
    }
  }
  const int64_t tag = packet->tag;
  notifyDelegate([result, tag](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
    d.socket_didReadData_withTag(sock, *result, tag);
  });
  // The delegate call is already queued, and the current read is now cleared, so maybeDequeueRead
  // can move on.
  endCurrentRead();
}

void ZKAsyncSocket::endCurrentRead() {
  // The timer is cancelled so it cannot fire against the next packet.
  if (readTimer_) {
    dispatch_source_cancel(readTimer_);
    readTimer_.reset();
  }
  currentRead_.reset();
}

// --- Time-outs ---------------------------------------------------------------------------------

void ZKAsyncSocket::setupReadTimerWithTimeout(double timeout) {
  // The comparison is false for NaN, so NaN, like a negative value, arms no timer.
  if (!(timeout >= 0.0)) return;  // negative and NaN: none
  if (readTimer_) dispatch_source_cancel(readTimer_);
  readTimer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, socketQueue_);
  // The handler captures only a weak reference, so a pending timer does not keep the socket alive.
  std::weak_ptr<ZKAsyncSocket> weakSelf = weak_from_this();
  dispatch_source_set_event_handler(readTimer_, [weakSelf] {
    if (ZKAsyncSocketPtr self = weakSelf.lock()) self->doReadTimeout();
  });
  // A DISPATCH_TIME_FOREVER interval makes the timer fire once, not repeat.
  dispatch_source_set_timer(readTimer_, timeAfterSeconds(timeout),
                            DISPATCH_TIME_FOREVER, 0);
  dispatch_resume(readTimer_);
}

void ZKAsyncSocket::doReadTimeout() {
  auto packet = std::dynamic_pointer_cast<ZKAsyncReadPacket>(currentRead_);
  if (!packet) return;
  // No bytes move until the delegate has answered.
  flags_ |= kReadsPaused;
  DelegatePtr theDelegate = delegate_.lock();
  if (delegateQueue_ && theDelegate) {
    ZKAsyncSocketPtr self = shared_from_this();
    const int64_t tag = packet->tag;
    // The elapsed value reported is the packet's whole timeout, including earlier extensions.
    const double elapsed = packet->timeout;
    const uint64_t bytesDone = packet->bytesDone;
    dispatch_async(delegateQueue_, [self, theDelegate, packet, tag, elapsed, bytesDone] {
      double extension =
          theDelegate->socket_shouldTimeoutReadWithTag_elapsed_bytesDone(self, tag, elapsed, bytesDone);
      // The delegate's answer is carried back to the socket queue before any state is touched.
      dispatch_async(self->socketQueue_, [self, extension] {
        self->doReadTimeoutWithExtension(extension);
      });
    });
  } else {
    // Without a delegate and a delegate queue, the timeout counts as unextended and the socket
    // closes.
    doReadTimeoutWithExtension(0.0);
  }
}

void ZKAsyncSocket::doReadTimeoutWithExtension(double timeoutExtension) {
  auto packet = std::dynamic_pointer_cast<ZKAsyncReadPacket>(currentRead_);
  if (!packet) return;
  if (timeoutExtension > 0.0) {
    // For example, a 10 s read extended by 5 s records 15. The timer is rearmed to fire 5 s from
    // now, and reading resumes at once.
    packet->timeout += timeoutExtension;
    if (readTimer_) {
      dispatch_source_set_timer(readTimer_,
                                timeAfterSeconds(timeoutExtension),
                                DISPATCH_TIME_FOREVER, 0);
    }
    flags_ &= ~kReadsPaused;
    doReadData();
  } else {
    closeWithError(readTimeoutError());
  }
}
