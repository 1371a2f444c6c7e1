// Bytes taken from a connection before any read asked for them.
//
// A linear buffer: bytes are appended at the write position and consumed at
// the read position. Consumed space is reclaimed only when everything has
// been consumed (both positions return to the start) or on reset. Growth is
// by exactly the shortfall; the buffer never shrinks.
#pragma once

#include <cstdint>

class ZKAsyncSocketPreBuffer {
 public:
  explicit ZKAsyncSocketPreBuffer(uint64_t capacity);  // initWithCapacity:
  ~ZKAsyncSocketPreBuffer();
  ZKAsyncSocketPreBuffer(const ZKAsyncSocketPreBuffer&) = delete;
  ZKAsyncSocketPreBuffer& operator=(const ZKAsyncSocketPreBuffer&) = delete;

  // Makes room for n more bytes at the write position.
  void ensureCapacityForWrite(uint64_t n);

  uint64_t availableBytes() const { return static_cast<uint64_t>(writePointer_ - readPointer_); }
  uint8_t* readBuffer() const { return readPointer_; }
  void getReadBuffer_availableBytes(uint8_t** bufferPtr, uint64_t* availableBytesPtr) const;
  // Consumes n bytes; when nothing is left both positions go back to the start.
  void didRead(uint64_t n);

  uint64_t availableSpace() const {
    return preBufferSize_ - static_cast<uint64_t>(writePointer_ - preBuffer_);
  }
  uint8_t* writeBuffer() const { return writePointer_; }
  void getWriteBuffer_availableSpace(uint8_t** bufferPtr, uint64_t* availableSpacePtr) const;
  void didWrite(uint64_t n);

  void reset();

  uint64_t capacity() const { return preBufferSize_; }

 private:
  uint8_t* preBuffer_;
  uint64_t preBufferSize_;
  uint8_t* readPointer_;
  uint8_t* writePointer_;
};
