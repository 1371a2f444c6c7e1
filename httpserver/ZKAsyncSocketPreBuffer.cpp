/*
 * Holds bytes in one growable heap block with a read position and a write position: a producer
 * writes into the space from getWriteBuffer_availableSpace and reports it with didWrite, and a
 * consumer takes bytes from getReadBuffer_availableBytes and reports them with didRead. Both
 * positions return to the block's start once everything written has been read, or on reset.
 * ensureCapacityForWrite grows the block with realloc, which may move it, so pointers handed out
 * earlier must be fetched again.
 */
#include "httpserver/ZKAsyncSocketPreBuffer.h"

#include <cstdlib>
#include <new>

namespace {

uint8_t* Allocate(uint64_t size) {
  // malloc(0) may answer null; keep one byte so the positions stay valid.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

// With capacity 0 one byte is allocated, but the recorded size stays 0.
ZKAsyncSocketPreBuffer::ZKAsyncSocketPreBuffer(uint64_t capacity)
    : preBuffer_(Allocate(capacity)),
      preBufferSize_(capacity),
      readPointer_(preBuffer_),
      writePointer_(preBuffer_) {}

ZKAsyncSocketPreBuffer::~ZKAsyncSocketPreBuffer() { std::free(preBuffer_); }

void ZKAsyncSocketPreBuffer::ensureCapacityForWrite(uint64_t n) {
  uint64_t space = availableSpace();
  if (n <= space) return;
  // Grows by exactly the shortfall: size 100 with 10 bytes of space and n = 25 becomes 115. Bytes
  // already read, before readPointer_, are kept rather than reclaimed.
  uint64_t newSize = preBufferSize_ + (n - space);
  // Offsets are taken before realloc because the block may move; the positions are rebuilt from
  // them.
  size_t readOffset = static_cast<size_t>(readPointer_ - preBuffer_);
  size_t writeOffset = static_cast<size_t>(writePointer_ - preBuffer_);
  void* grown = std::realloc(preBuffer_, newSize);
  if (!grown) throw std::bad_alloc();
  preBuffer_ = static_cast<uint8_t*>(grown);
  preBufferSize_ = newSize;
  readPointer_ = preBuffer_ + readOffset;
  writePointer_ = preBuffer_ + writeOffset;
}

void ZKAsyncSocketPreBuffer::getReadBuffer_availableBytes(uint8_t** bufferPtr,
                                                          uint64_t* availableBytesPtr) const {
  if (bufferPtr) *bufferPtr = readPointer_;
  if (availableBytesPtr) *availableBytesPtr = availableBytes();
}

void ZKAsyncSocketPreBuffer::didRead(uint64_t n) {
  if (n > availableBytes()) n = availableBytes();  // never past the written bytes
  readPointer_ += n;
  // Once all written bytes are read, both positions return to the start so the whole block is
  // writable again.
  if (readPointer_ == writePointer_) {
    readPointer_ = preBuffer_;
    writePointer_ = preBuffer_;
  }
}

void ZKAsyncSocketPreBuffer::getWriteBuffer_availableSpace(uint8_t** bufferPtr,
                                                           uint64_t* availableSpacePtr) const {
  if (bufferPtr) *bufferPtr = writePointer_;
  if (availableSpacePtr) *availableSpacePtr = availableSpace();
}

void ZKAsyncSocketPreBuffer::didWrite(uint64_t n) {
  if (n > availableSpace()) n = availableSpace();  // never past the allocation
  writePointer_ += n;
}

// Drops unread bytes without freeing or shrinking the block.
void ZKAsyncSocketPreBuffer::reset() {
  readPointer_ = preBuffer_;
  writePointer_ = preBuffer_;
}
