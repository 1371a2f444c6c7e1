/*
 * Sizes the reads of a queued read packet and finds its terminator. Bytes land in the packet's
 * buffer from startOffset on, and bytesDone counts those placed so far. The length methods cap a
 * read by readLength or maxLength and say whether to stage it in a prebuffer when the buffer lacks
 * room. The search methods find the terminator in prebuffered bytes or in bytes already read into
 * the packet.
 */
#include "httpserver/ZKAsyncPackets.h"

#include <algorithm>
#include <cstring>

#include "httpserver/ZKAsyncSocketPreBuffer.h"

ZKAsyncReadPacket::ZKAsyncReadPacket(ZKMutableData data, uint64_t offset, uint64_t maxLen,
                                     double timeoutSeconds, uint64_t length,
                                     std::optional<std::vector<uint8_t>> terminator, int64_t aTag)
    : maxLength(maxLen),
      timeout(timeoutSeconds),
      readLength(length),
      term(std::move(terminator)),
      tag(aTag) {
  if (data) {
    buffer = std::move(data);
    startOffset = offset;
    bufferOwner = false;
    originalBufferLength = buffer->size();
  } else {
    // The buffer grows with the bytes that arrive: a length announced by a
    // peer never reserves memory before the bytes are there.
    buffer = std::make_shared<std::vector<uint8_t>>();
    buffer->reserve(static_cast<size_t>(std::min<uint64_t>(readLength, 65536)));
    startOffset = 0;
    bufferOwner = true;
    originalBufferLength = 0;
  }
}

// Answers the bytes allocated past the packet's data, or 0 when there are none: size 10,
// startOffset 2 and bytesDone 5 leave 3.
uint64_t ZKAsyncReadPacket::freeRoom() const {
  uint64_t used = startOffset + bytesDone;
  return buffer->size() > used ? buffer->size() - used : 0;
}

// Grows only by the shortfall, zero-filled: with room 3 and n = 8 the buffer gains 5 bytes.
void ZKAsyncReadPacket::ensureCapacityForAdditionalDataOfLength(uint64_t n) {
  uint64_t room = freeRoom();
  if (n > room) buffer->resize(static_cast<size_t>(buffer->size() + (n - room)), 0);
}

// A fixed-length read takes at most what it still needs and never prebuffers. Any other read caps
// the default by what maxLength still allows, and prebuffers when the buffer has less free room
// than that.
uint64_t ZKAsyncReadPacket::optimalReadLengthWithDefault_shouldPreBuffer(
    uint64_t defaultValue, bool* shouldPreBufferPtr) const {
  uint64_t result;
  bool shouldPreBuffer;
  if (readLength > 0) {
    result = std::min(readLength - bytesDone, defaultValue);
    shouldPreBuffer = false;
  } else {
    result = defaultValue;
    if (maxLength > 0) result = std::min(result, maxLength - bytesDone);
    shouldPreBuffer = freeRoom() < result;
  }
  if (shouldPreBufferPtr) *shouldPreBufferPtr = shouldPreBuffer;
  return result;
}

uint64_t ZKAsyncReadPacket::readLengthForNonTermWithHint(uint64_t bytesAvailable) const {
  if (readLength > 0) return std::min(bytesAvailable, readLength - bytesDone);
  if (maxLength > 0) return std::min(bytesAvailable, maxLength - bytesDone);
  return bytesAvailable;
}

uint64_t ZKAsyncReadPacket::readLengthForTermWithHint_shouldPreBuffer(
    uint64_t bytesAvailable, bool* shouldPreBufferPtr) const {
  uint64_t result = bytesAvailable;
  if (maxLength > 0) result = std::min(result, maxLength - bytesDone);
  if (shouldPreBufferPtr) *shouldPreBufferPtr = freeRoom() < result;
  return result;
}

uint64_t ZKAsyncReadPacket::readLengthForTermWithPreBuffer_found(
    const ZKAsyncSocketPreBuffer& preBuffer, bool* foundPtr) const {
  const std::vector<uint8_t> noTerm;
  const std::vector<uint8_t>& t = term ? *term : noTerm;
  const uint64_t termLength = t.size();
  const uint64_t available = preBuffer.availableBytes();
  // There are too few bytes to hold the terminator yet, so all of them are taken.
  if (bytesDone + available < termLength) return available;

  uint64_t maxPreBufferLength = available;
  if (maxLength > 0) maxPreBufferLength = std::min(available, maxLength - bytesDone);

  const uint8_t* pre = preBuffer.readBuffer();
  const uint8_t* own = buffer->data() + startOffset + bytesDone;  // one past the packet's data

  // Each window starts with the packet's last k bytes (at most termLength - 1) followed by the
  // prebuffer's first q. Example: terminator CR LF, bytesDone 5 ending in CR, prebuffer LF plus 3
  // bytes. Then k = 1, q = 1 and candidates = 1 + 4 - 2 + 1 = 4, and the first window matches,
  // answering 1.
  uint64_t k = std::min<uint64_t>(bytesDone, termLength ? termLength - 1 : 0);
  uint64_t q = termLength - k;
  // Number of windows that fit: every k-byte tail of the packet with the
  // prebuffer's head, then the windows wholly inside the prebuffer's usable part.
  uint64_t candidates =
      (k + maxPreBufferLength + 1 > termLength) ? k + maxPreBufferLength - termLength + 1 : 0;
  if (termLength == 0) candidates = 0;

  std::vector<uint8_t> scratch(static_cast<size_t>(termLength));
  uint64_t preOffset = 0;
  bool found = false;
  // Without a match, every usable prebuffer byte belongs to the read.
  uint64_t result = maxPreBufferLength;
  for (uint64_t i = 0; i < candidates; ++i) {
    if (k > 0) {
      std::memcpy(scratch.data(), own - k, static_cast<size_t>(k));
      std::memcpy(scratch.data() + k, pre, static_cast<size_t>(q));
      if (std::memcmp(scratch.data(), t.data(), static_cast<size_t>(termLength)) == 0) {
        found = true;
        result = q;
        break;
      }
      --k;
      ++q;
    } else {
      if (std::memcmp(pre + preOffset, t.data(), static_cast<size_t>(termLength)) == 0) {
        found = true;
        result = preOffset + termLength;
        break;
      }
      ++preOffset;
    }
  }
  if (foundPtr) *foundPtr = found;
  return result;
}

int64_t ZKAsyncReadPacket::searchForTermAfterPreBuffering(int64_t numBytes) const {
  if (!term || term->empty() || numBytes < 0) return -1;
  const uint64_t t = term->size();
  const uint64_t total = bytesDone + static_cast<uint64_t>(numBytes);
  if (startOffset + total > buffer->size()) return -1;  // the bytes are not in the buffer
  const uint8_t* data = buffer->data() + startOffset;
  // Starts at the first window that holds a new byte, and answers the bytes after the terminator:
  // bytesDone 4, numBytes 6 and a 2-byte terminator at 6 give 10 - 8 = 2.
  uint64_t i = bytesDone >= t ? bytesDone - t + 1 : 0;
  for (; i + t <= total; ++i) {
    if (std::memcmp(data + i, term->data(), static_cast<size_t>(t)) == 0) {
      return static_cast<int64_t>(total - (i + t));
    }
  }
  return -1;
}
