// The write side of the socket: what the write source and the close need of it.
#include "httpserver/ZKAsyncSocket.h"

void ZKAsyncSocket::endCurrentWrite() {
  if (writeTimer_) {
    dispatch_source_cancel(writeTimer_);
    writeTimer_.reset();
  }
  currentWrite_.reset();
}

// The descriptor can take bytes again. With no write in progress there is
// nothing to send: the write source goes back to sleep.
void ZKAsyncSocket::doWriteData() { suspendWriteSource(); }
