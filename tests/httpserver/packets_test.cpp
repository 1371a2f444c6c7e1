/*
 * Tests the socket prebuffer and the async packets. For ZKAsyncSocketPreBuffer it covers how read
 * and write positions move, how capacity grows and when the positions go back to the start. For
 * ZKAsyncReadPacket it covers how many bytes to read, for terminator reads, exact-length reads and
 * reads bounded by a maximum, and whether to go through the prebuffer. Put and TermPacket set up
 * each case by writing bytes directly into buffers and then moving the byte counts by hand. Write
 * and special packets are checked for keeping their data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "httpserver/ZKAsyncPackets.h"
#include "httpserver/ZKAsyncSocketPreBuffer.h"

namespace {

std::vector<uint8_t> V(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Follows the prebuffer's write order: make room, copy into writeBuffer, then move the write
// position with didWrite.
void Put(ZKAsyncSocketPreBuffer& p, const std::string& s) {
  p.ensureCapacityForWrite(s.size());
  std::memcpy(p.writeBuffer(), s.data(), s.size());
  p.didWrite(s.size());
}

// With 4096 capacity, writing 1500 and reading 500 leaves 1000 available. Space is 4096 - 1500 =
// 2596. Asking for 2596 fits, while asking for 3000 grows the capacity by the 404-byte shortfall,
// to 4500.
TEST(PreBuffer, LinearGrowthByShortfall) {
  ZKAsyncSocketPreBuffer p(4096);
  Put(p, std::string(1500, 'x'));
  p.didRead(500);
  EXPECT_EQ(p.availableBytes(), 1000u);
  EXPECT_EQ(p.availableSpace(), 2596u);  // consumed space is not reclaimed
  p.ensureCapacityForWrite(2596);
  EXPECT_EQ(p.capacity(), 4096u);
  p.ensureCapacityForWrite(3000);
  EXPECT_EQ(p.capacity(), 4500u);
  EXPECT_EQ(p.availableBytes(), 1000u);  // positions kept after moving
  EXPECT_EQ(p.readBuffer()[0], 'x');
}

// Reading every byte moves both positions back to the start, so the whole capacity is free again.
TEST(PreBuffer, ReadingEverythingRewinds) {
  ZKAsyncSocketPreBuffer p(16);
  Put(p, "abcdef");
  uint8_t* start = p.readBuffer();
  p.didRead(2);
  EXPECT_EQ(p.readBuffer(), start + 2);
  p.didRead(4);
  EXPECT_EQ(p.availableBytes(), 0u);
  EXPECT_EQ(p.writeBuffer(), start);
  EXPECT_EQ(p.availableSpace(), 16u);
  Put(p, "zz");
  uint8_t* buf = nullptr;
  uint64_t n = 0;
  p.getReadBuffer_availableBytes(&buf, &n);
  EXPECT_EQ(buf, start);
  EXPECT_EQ(n, 2u);
  // A null buffer out-pointer is accepted when only the count is wanted.
  p.getWriteBuffer_availableSpace(nullptr, &n);
  EXPECT_EQ(n, 14u);
  // reset empties the buffer but keeps its capacity.
  p.reset();
  EXPECT_EQ(p.availableBytes(), 0u);
  EXPECT_EQ(p.capacity(), 16u);
}

// didRead past the written bytes stops at them, and didWrite past the capacity stops at it. That
// leaves 8 bytes available and no space.
TEST(PreBuffer, ConsumingMoreThanWrittenStopsAtTheWrittenBytes) {
  ZKAsyncSocketPreBuffer p(8);
  Put(p, "abc");
  p.didRead(10);
  EXPECT_EQ(p.availableBytes(), 0u);
  p.didWrite(100);
  EXPECT_EQ(p.availableSpace(), 0u);
  EXPECT_EQ(p.availableBytes(), 8u);
}

// A read packet with `done` bytes already in its buffer.
ZKAsyncReadPacket TermPacket(const std::string& done, const std::string& term,
                             uint64_t maxLength = 0) {
  // A null buffer makes the packet own its buffer; the terminator is copied into a byte vector.
  ZKAsyncReadPacket packet(nullptr, 0, maxLength, -1, 0, V(term), 1);
  packet.ensureCapacityForAdditionalDataOfLength(done.size());
  if (!done.empty()) std::memcpy(packet.buffer->data(), done.data(), done.size());
  // bytesDone is set by hand, as if the copied bytes had already been read from the socket.
  packet.bytesDone = done.size();
  return packet;
}

// result is how many prebuffer bytes to take. For "CRLF split", the packet ends in "\r", so taking
// 1 byte ("\n") finds "\r\n". With maximum 6 and 3 bytes done, only 3 may be taken.
TEST(ReadPacket, TerminatorAcrossPreBufferBoundary) {
  struct Case {
    const char* name;
    std::string done, term, pre;
    uint64_t maxLength;
    bool found;
    uint64_t result;
  } cases[] = {
      {"CRLF split over the boundary", "GET /\r", "\r\n", "\nrest", 0, true, 1},
      {"terminator wholly inside the prebuffer", "", "ABCD", "xyzABCDxyz", 0, true, 7},
      {"maximum length stops the windows", "", "ABCD", "xyzABCDxyz", 5, false, 5},
      {"not enough bytes yet", "a", "ABCD", "AB", 0, false, 2},
      {"three of four bytes in the packet", "xxABC", "ABCD", "Dyy", 0, true, 1},
      {"two of four in the packet", "xAB", "ABCD", "CDz", 0, true, 2},
      {"no terminator", "abc", "\r\n", "defgh", 0, false, 5},
      {"terminator at the prebuffer's end", "a", "\r\n", "bc\r\n", 0, true, 4},
      {"maximum length with bytes done", "abc", "XY", "defXYz", 6, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZKAsyncReadPacket packet = TermPacket(c.done, c.term, c.maxLength);
    ZKAsyncSocketPreBuffer pre(4);
    Put(pre, c.pre);
    // found starts as the opposite of the expected value, so each checked case proves that the
    // call wrote it.
    bool found = !c.found;  // must be overwritten except in the short case
    uint64_t n = packet.readLengthForTermWithPreBuffer_found(pre, &found);
    EXPECT_EQ(n, c.result);
    // found is only checked when packet and prebuffer together could hold the terminator; the
    // short case is tested separately below.
    if (c.done.size() + c.pre.size() >= c.term.size()) {
      EXPECT_EQ(found, c.found);
    }
  }
}

TEST(ReadPacket, ShortCaseLeavesFoundUntouched) {
  ZKAsyncReadPacket packet = TermPacket("a", "ABCD");
  ZKAsyncSocketPreBuffer pre(4);
  Put(pre, "AB");
  bool found = true;
  // With 1 + 2 bytes against a 4-byte terminator, all 2 prebuffer bytes are taken and found is
  // left as it was.
  EXPECT_EQ(packet.readLengthForTermWithPreBuffer_found(pre, &found), 2u);
  EXPECT_TRUE(found);
}

// The result is the number of bytes after the terminator, or -1 if it is not found. With "abc\r"
// followed by "\nxyz", the match ends on the first new byte, which leaves 3 surplus bytes.
TEST(ReadPacket, SearchAfterReadingStraightIntoThePacket) {
  struct Case {
    std::string done, added, term;
    int64_t expected;
  } cases[] = {
      {"", "abc\r\n", "\r\n", 0},        // terminator is the last bytes
      {"", "a", "\r\n", -1},             // data shorter than the terminator
      {"abc\r", "\nxyz", "\r\n", 3},     // straddles old and new bytes, 3 surplus
      {"\r\nold", "new", "\r\n", -1},    // a match wholly in old bytes is not searched again
      {"", "x\r\ny\r\n", "\r\n", 3},     // the first match counts
  };
  for (const auto& c : cases) {
    ZKAsyncReadPacket packet = TermPacket(c.done, c.term);
    packet.ensureCapacityForAdditionalDataOfLength(c.added.size());
    std::memcpy(packet.buffer->data() + c.done.size(), c.added.data(), c.added.size());
    EXPECT_EQ(packet.searchForTermAfterPreBuffering(static_cast<int64_t>(c.added.size())),
              c.expected)
        << c.done << "|" << c.added;
  }
}

TEST(ReadPacket, LengthRules) {
  // Read to an exact length into a caller's buffer with data before it.
  auto callerBuffer = std::make_shared<std::vector<uint8_t>>(V("prefix"));
  ZKAsyncReadPacket exact(callerBuffer, 6, 0, 5.0, 100, std::nullopt, 7);
  EXPECT_FALSE(exact.bufferOwner);
  EXPECT_EQ(exact.originalBufferLength, 6u);
  EXPECT_EQ(exact.buffer, callerBuffer);
  exact.bytesDone = 40;
  bool pre = true;
  // 100 bytes are wanted and 40 are done, so 60 remain. The exact-length read does not prebuffer,
  // even though the caller's buffer holds only 6 bytes.
  EXPECT_EQ(exact.optimalReadLengthWithDefault_shouldPreBuffer(1024, &pre), 60u);
  EXPECT_FALSE(pre);
  // A default of 10, which is smaller than the 60 remaining, caps the length at 10.
  EXPECT_EQ(exact.optimalReadLengthWithDefault_shouldPreBuffer(10, nullptr), 10u);
  EXPECT_EQ(exact.readLengthForNonTermWithHint(500), 60u);
  // The hint caps the remaining 60 the same way: 500 gives 60, while 5 gives 5.
  EXPECT_EQ(exact.readLengthForNonTermWithHint(5), 5u);

  // Read of what is available, bounded by a maximum, into its own buffer.
  ZKAsyncReadPacket bounded(nullptr, 0, 100, -1, 0, std::nullopt, 0);
  EXPECT_TRUE(bounded.bufferOwner);
  EXPECT_TRUE(bounded.buffer->empty());
  // The maximum of 100 caps the default of 4096.
  EXPECT_EQ(bounded.optimalReadLengthWithDefault_shouldPreBuffer(4096, &pre), 100u);
  EXPECT_TRUE(pre);  // an empty buffer has no room
  bounded.ensureCapacityForAdditionalDataOfLength(100);
  EXPECT_EQ(bounded.buffer->size(), 100u);
  EXPECT_EQ(bounded.optimalReadLengthWithDefault_shouldPreBuffer(4096, &pre), 100u);
  EXPECT_FALSE(pre);
  // The maximum of 100 also caps the hint of 1000.
  EXPECT_EQ(bounded.readLengthForNonTermWithHint(1000), 100u);

  // Read to a terminator with a maximum.
  ZKAsyncReadPacket term = TermPacket("abcd", "\n", 10);
  // The maximum is 10 and 4 bytes are done, so 6 may be read. The buffer has no spare room yet, so
  // it prebuffers.
  EXPECT_EQ(term.readLengthForTermWithHint_shouldPreBuffer(100, &pre), 6u);
  EXPECT_TRUE(pre);
  term.ensureCapacityForAdditionalDataOfLength(6);
  // Once room for 6 exists, a hint of 3 fits in the packet's own buffer, so there is no
  // prebuffering.
  EXPECT_EQ(term.readLengthForTermWithHint_shouldPreBuffer(3, &pre), 3u);
  EXPECT_FALSE(pre);
}

TEST(Packets, WriteAndSpecialPacketsKeepTheirData) {
  auto data = std::make_shared<const std::vector<uint8_t>>(V("payload"));
  ZKAsyncWritePacket w(data, -1, 9);
  // The write packet keeps the same shared vector, and starts with no bytes written.
  EXPECT_EQ(w.buffer, data);  // shared, not copied
  EXPECT_EQ(w.bytesDone, 0u);
  EXPECT_EQ(w.tag, 9);
  ZKTLSSettings settings{{"kCFStreamSSLPeerName", std::string("localhost")}};
  ZKAsyncSpecialPacket s(settings);
  settings.clear();
  // The special packet keeps its own settings, so clearing the caller's map does not change them.
  EXPECT_EQ(std::any_cast<std::string>(s.tlsSettings.at("kCFStreamSSLPeerName")), "localhost");
}

}  // namespace
