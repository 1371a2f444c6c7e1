// Every way a socket stops ends in closeWithError.
#include <unistd.h>

#include "httpserver/ZKAsyncSocket.h"

void ZKAsyncSocket::disconnect() {
  onSocketQueueSync([this] {
    if (flags_ & kSocketStarted) closeWithError(nullptr);
  });
}

void ZKAsyncSocket::disconnectAfter(uint32_t sides) {
  // Never inline: the request takes effect after the socket queue's current work.
  ZKAsyncSocketPtr self = shared_from_this();
  dispatch_async(socketQueue_, [self, sides] {
    if (self->flags_ & kSocketStarted) {
      self->flags_ |= kForbidReadsWrites | sides;
      self->maybeClose();
    }
  });
}

void ZKAsyncSocket::disconnectAfterReading() { disconnectAfter(kDisconnectAfterReads); }

void ZKAsyncSocket::disconnectAfterWriting() { disconnectAfter(kDisconnectAfterWrites); }

void ZKAsyncSocket::disconnectAfterReadingAndWriting() {
  disconnectAfter(kDisconnectAfterReads | kDisconnectAfterWrites);
}

void ZKAsyncSocket::maybeClose() {
  bool shouldClose = false;
  const bool readSideEmpty = readQueue_.empty() && !currentRead_;
  const bool writeSideEmpty = writeQueue_.empty() && !currentWrite_;
  if (flags_ & kDisconnectAfterReads) {
    if (readSideEmpty) {
      shouldClose = !(flags_ & kDisconnectAfterWrites) || writeSideEmpty;
    }
  } else if (flags_ & kDisconnectAfterWrites) {
    shouldClose = writeSideEmpty;
  }
  if (shouldClose) closeWithError(nullptr);
}

void ZKAsyncSocket::endConnectTimeout() {
  if (connectTimer_) {
    dispatch_source_cancel(connectTimer_);
    connectTimer_.reset();
  }
  // Results of lookups and connects still in flight no longer match.
  ++connectIndex_;
  connectInterface4_.reset();
  connectInterface6_.reset();
}

void ZKAsyncSocket::closeWithError(const ZKErrorPtr& error) {
  endConnectTimeout();
  if (currentRead_) endCurrentRead();
  if (currentWrite_) endCurrentWrite();

  // Queued requests are dropped without callbacks.
  readQueue_.clear();
  writeQueue_.clear();

  // Buffered unread bytes are discarded.
  preBuffer_->reset();
  if (sslPreBuffer_) sslPreBuffer_->reset();

  sslErrCode_ = 0;
  // A later TLS session on this socket must not skip bytes that an unfinished
  // write of this one had handed to its TLS layer.
  sslWriteCachedLength_ = 0;
  if (sslContext_) {
    sslContext_->SSLClose();
    sslContext_.reset();
  }

  bool hasReadWriteSources = true;
  if (accept4Source_) {
    dispatch_source_cancel(accept4Source_);
    accept4Source_.reset();
    if (accept6Source_) {
      dispatch_source_cancel(accept6Source_);
      accept6Source_.reset();
    }
  } else if (accept6Source_) {
    dispatch_source_cancel(accept6Source_);
    accept6Source_.reset();
  } else if (!readSource_ && !writeSource_) {
    // No source owns the descriptors: close them here.
    if (socket4FD_ != -1) ::close(socket4FD_);
    if (socket6FD_ != -1) ::close(socket6FD_);
    socket4FD_ = -1;
    socket6FD_ = -1;
    hasReadWriteSources = false;
  }
  if (hasReadWriteSources) {
    // A suspended source must be resumed for its cancel handler to run; the
    // handlers close the descriptors once both sources are gone.
    if (readSource_) {
      dispatch_source_cancel(readSource_);
      resumeReadSource();
      readSource_.reset();
    }
    if (writeSource_) {
      dispatch_source_cancel(writeSource_);
      resumeWriteSource();
      writeSource_.reset();
    }
    socket4FD_ = -1;
    socket6FD_ = -1;
  }

  socketFDBytesAvailable_ = 0;

  const bool wasStarted = (flags_ & kSocketStarted) != 0;
  flags_ = 0;

  if (wasStarted) {
    notifyDelegate([error](ZKAsyncSocketDelegate& d, const ZKAsyncSocketPtr& sock) {
      d.socketDidDisconnect_withError(sock, error);
    });
  }
}
