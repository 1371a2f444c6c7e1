// Queued requests of the asynchronous socket: reads, writes and the marker
// of a TLS start. Made on the caller's thread, used only on the socket queue.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZKAsyncSocketPreBuffer;

using ZKMutableData = std::shared_ptr<std::vector<uint8_t>>;
using ZKConstData = std::shared_ptr<const std::vector<uint8_t>>;
using ZKTLSSettings = std::map<std::string, std::any>;

// Base of everything that travels through the read and write queues.
class ZKAsyncPacket {
 public:
  virtual ~ZKAsyncPacket() = default;
};

class ZKAsyncReadPacket : public ZKAsyncPacket {
 public:
  // With a caller's buffer the read lands in it at startOffset (shared, not
  // copied); without one the packet makes its own, empty at first and grown
  // as bytes arrive. The terminator is copied.
  ZKAsyncReadPacket(ZKMutableData data, uint64_t startOffset, uint64_t maxLength, double timeout,
                    uint64_t readLength, std::optional<std::vector<uint8_t>> terminator,
                    int64_t tag);

  // Grows the buffer so that n more bytes fit after the bytes done.
  void ensureCapacityForAdditionalDataOfLength(uint64_t n);

  uint64_t optimalReadLengthWithDefault_shouldPreBuffer(uint64_t defaultValue,
                                                        bool* shouldPreBufferPtr) const;
  uint64_t readLengthForNonTermWithHint(uint64_t bytesAvailable) const;
  uint64_t readLengthForTermWithHint_shouldPreBuffer(uint64_t bytesAvailable,
                                                     bool* shouldPreBufferPtr) const;
  // How many of the prebuffer's bytes belong to this read, when the
  // terminator may straddle the packet's data and the prebuffer.
  uint64_t readLengthForTermWithPreBuffer_found(const ZKAsyncSocketPreBuffer& preBuffer,
                                                bool* foundPtr) const;
  // After n bytes were read straight into the packet: how many of them lie
  // past the terminator, or -1 when it is not there yet.
  int64_t searchForTermAfterPreBuffering(int64_t numBytes) const;

  ZKMutableData buffer;
  uint64_t startOffset = 0;
  uint64_t bytesDone = 0;
  uint64_t maxLength = 0;
  double timeout = -1;
  uint64_t readLength = 0;
  std::optional<std::vector<uint8_t>> term;
  bool bufferOwner = false;
  uint64_t originalBufferLength = 0;
  int64_t tag = 0;

 private:
  uint64_t freeRoom() const;
};

class ZKAsyncWritePacket : public ZKAsyncPacket {
 public:
  ZKAsyncWritePacket(ZKConstData data, double timeout, int64_t tag)
      : buffer(std::move(data)), timeout(timeout), tag(tag) {}

  ZKConstData buffer;
  uint64_t bytesDone = 0;
  double timeout = -1;
  int64_t tag = 0;
};

class ZKAsyncSpecialPacket : public ZKAsyncPacket {
 public:
  explicit ZKAsyncSpecialPacket(ZKTLSSettings settings) : tlsSettings(std::move(settings)) {}

  ZKTLSSettings tlsSettings;
};
