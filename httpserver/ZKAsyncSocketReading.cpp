// The read side of the socket: what the read source and the close need of it.
#include "httpserver/ZKAsyncSocket.h"

void ZKAsyncSocket::endCurrentRead() {
  if (readTimer_) {
    dispatch_source_cancel(readTimer_);
    readTimer_.reset();
  }
  currentRead_.reset();
}

// Bytes are waiting. Until a read is queued there is nothing to move them
// into, and a readable descriptor would fire again at once: the source is
// quietened until the read engine resumes it.
void ZKAsyncSocket::doReadData() { suspendReadSource(); }

// The peer ended the stream. The descriptor stays readable for ever, so the
// source is quietened; the end is remembered for the read engine.
void ZKAsyncSocket::doReadEOF() {
  flags_ |= kSocketHasReadEOF;
  suspendReadSource();
}
