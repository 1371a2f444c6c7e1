/*
 * Exercises the read side of ZKAsyncSocket against a connected peer. It covers reads to a fixed
 * length, reads to a terminator, reads of whatever is available, maximum lengths, end of stream,
 * half-duplex use, timeouts and read progress. Each test queues a read, writes raw bytes from the
 * peer end, then waits for delegate events, which are recorded by name and tag. Internal state is
 * inspected through the test-access class, inside blocks run on the socket queue. The
 * virtual-clock tests switch to virtual time and switch back to real time at their end.
 */
#include <sys/ioctl.h>

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace sockettest;
using Access = ZKAsyncSocketTestAccess;

// Each test starts from a socket already connected to the peer descriptor.
class ReadTest : public ConnectedFixture {
 protected:
  void SetUp() override {
    ConnectedFixture::SetUp();
    ConnectPeer();
  }
  uint64_t Prebuffered() {
    uint64_t n = 0;
    // The count is read inside a block on the socket queue and returned as soon as performBlock
    // comes back, so the call has to finish the block first.
    sock->performBlock([&] { n = Access::prebuffered(*sock); });
    return n;
  }
  int PendingInDescriptor() {
    int n = 0;
    // FIONREAD gives the bytes still unread in the kernel, which tells them apart from bytes
    // already copied into the prebuffer. If the ioctl fails, n stays 0.
    sock->performBlock([&] { ioctl(sock->socketFD(), FIONREAD, &n); });
    return n;
  }
};

TEST_F(ReadTest, ToLengthTakesOnlyWhatItNeeds) {
  WriteRaw(peer, "0123456789abcdefghijklmno");  // 25 bytes at once
  // Waiting until all 25 bytes are in the kernel shows that the read takes exactly 10 even when
  // more are available.
  ASSERT_TRUE(WaitUntil([&] { return PendingInDescriptor() == 25; }));
  sock->readDataToLength_withTimeout_tag(10, -1, 1);
  ASSERT_TRUE(delegate->waitFor("read"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "0123456789");
  EXPECT_EQ(delegate->of("read")[0].tag, 1);
  // The rest stays in the descriptor: nothing was read ahead.
  EXPECT_EQ(Prebuffered(), 0u);
  // 25 sent minus 10 read leaves 15 in the kernel.
  EXPECT_EQ(PendingInDescriptor(), 15);

  sock->readDataToLength_withTimeout_tag(15, -1, 2);
  ASSERT_TRUE(delegate->waitFor("read", 2));
  EXPECT_EQ(Text(delegate->of("read")[1].data), "abcdefghijklmno");
}

TEST_F(ReadTest, ToTerminatorKeepsWhatFollowsForTheNextRead) {
  // The read is queued before any data arrives, so it completes as the bytes come in.
  sock->readDataToData_withTimeout_tag(ZKAsyncSocket::CRLFData(), -1, 1);
  WriteRaw(peer, "GET / HTTP/1.1\r\nabcd");
  ASSERT_TRUE(delegate->waitFor("read"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "GET / HTTP/1.1\r\n");
  // 20 bytes arrive: the 16 up to and including CRLF are delivered, and the 4 bytes of "abcd" wait
  // in the prebuffer.
  EXPECT_EQ(Prebuffered(), 4u);

  // Served from the prebuffer before any system call.
  sock->readDataToLength_withTimeout_tag(4, -1, 2);
  ASSERT_TRUE(delegate->waitFor("read", 2));
  EXPECT_EQ(Text(delegate->of("read")[1].data), "abcd");
  EXPECT_EQ(Prebuffered(), 0u);

  // A terminator split between two arrivals.
  sock->readDataToData_withTimeout_tag(ZKAsyncSocket::CRLFData(), -1, 3);
  WriteRaw(peer, "line\r");
  ASSERT_TRUE(delegate->waitFor("partialRead"));
  // "line\r" holds no full terminator, so only a 5-byte partial read with the read's tag is
  // reported.
  EXPECT_EQ(delegate->of("partialRead")[0].length, 5u);
  EXPECT_EQ(delegate->of("partialRead")[0].tag, 3);
  WriteRaw(peer, "\nrest");
  ASSERT_TRUE(delegate->waitFor("read", 3));
  EXPECT_EQ(Text(delegate->of("read")[2].data), "line\r\n");
  // "\nrest" completes "line\r\n" and leaves 4 bytes. The prebuffer may fill after the callback,
  // so the test polls.
  EXPECT_TRUE(WaitUntil([&] { return Prebuffered() == 4; }));
}

TEST_F(ReadTest, AvailableDataCompletesWithWhateverArrives) {
  // With no length or terminator, the read completes with the single byte that arrives.
  sock->readDataWithTimeout_tag(-1, 1);
  WriteRaw(peer, "x");
  ASSERT_TRUE(delegate->waitFor("read"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "x");

  // Into the caller's buffer after its own bytes; the delegate sees the read's bytes only.
  auto buffer = std::make_shared<std::vector<uint8_t>>(Bytes("AB"));
  // An offset past the buffer's end is refused.
  sock->readDataWithTimeout_buffer_bufferOffset_tag(-1, std::make_shared<std::vector<uint8_t>>(Bytes("AB")), 9, 3);
  // Offset 2 on a 2-byte buffer appends the new bytes after "AB".
  sock->readDataWithTimeout_buffer_bufferOffset_tag(-1, buffer, 2, 2);
  WriteRaw(peer, "cde");
  ASSERT_TRUE(delegate->waitFor("read", 2));
  EXPECT_EQ(Text(delegate->of("read")[1].data), "cde");
  EXPECT_EQ(Text(*buffer), "ABcde");

  // maxLength caps an available-data read.
  sock->readDataWithTimeout_buffer_bufferOffset_maxLength_tag(-1, nullptr, 0, 2, 4);
  WriteRaw(peer, "fgh");
  ASSERT_TRUE(delegate->waitFor("read", 3));
  EXPECT_EQ(Text(delegate->of("read")[2].data), "fg");
  // The read refused for its offset of 9 (tag 3) never produced a read event.
  for (const Event& e : delegate->of("read")) EXPECT_NE(e.tag, 3);
}

TEST_F(ReadTest, TerminatorNotFoundWithinMaxLengthClosesWithoutDelivering) {
  // Refused outright: a maximum shorter than the terminator.
  sock->readDataToData_withTimeout_maxLength_tag(Bytes("--end--"), -1, 3, 1);
  // The 16 bytes hold no CRLF and pass the maximum of 8, so the socket closes with the maxed-out
  // error instead of delivering anything.
  sock->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), -1, 8, 2);
  WriteRaw(peer, "0123456789012345");
  // Passing sock limits the wait to events from this socket.
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  auto error = delegate->of("disconnect", sock)[0].error;
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), ZKAsyncSocketErrorDomain);
  EXPECT_EQ(error->code(), ZKAsyncSocketReadMaxedOutError);
  EXPECT_EQ(delegate->count("read"), 0u);
}

TEST_F(ReadTest, EndOfStreamWaitsUntilBufferedBytesAreRead) {
  sock->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 1);
  // Shutting down the peer's write half sends end of stream right after "abc\ndef".
  WriteRaw(peer, "abc\ndef");
  ::shutdown(peer, SHUT_WR);
  ASSERT_TRUE(delegate->waitFor("read"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "abc\n");
  // The end was seen, but bytes are still buffered: the socket stays open.
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t f = 0;
    sock->performBlock([&] { f = Access::flags(*sock); });
    return (f & ZKAsyncSocket::kSocketHasReadEOF) != 0;
  }));
  EXPECT_EQ(delegate->count("disconnect", sock), 0u);
  EXPECT_TRUE(sock->isConnected());

  // Reading the 3 prebuffered bytes empties the buffer, and because end of stream was seen, the
  // socket then closes with the closed error.
  sock->readDataToLength_withTimeout_tag(3, -1, 2);
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  EXPECT_EQ(delegate->kinds(sock),
            (std::vector<std::string>{"accept", "read", "read", "disconnect"}));
  EXPECT_EQ(Text(delegate->of("read")[1].data), "def");
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error->code(), ZKAsyncSocketClosedError);
}

TEST_F(ReadTest, HalfDuplexKeepsWritingAfterThePeerStopsSending) {
  // With auto-disconnect off, end of stream is reported as closeReadStream and the connection
  // stays up.
  sock->setAutoDisconnectOnClosedReadStream(false);
  sock->readDataToLength_withTimeout_tag(2, -1, 1);
  WriteRaw(peer, "hi");
  ::shutdown(peer, SHUT_WR);
  ASSERT_TRUE(delegate->waitFor("closeReadStream"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "hi");
  EXPECT_TRUE(sock->isConnected());

  sock->writeData_withTimeout_tag(Bytes("bye"), -1, 5);
  EXPECT_EQ(ReadRaw(peer, 3), "bye");
  ASSERT_TRUE(delegate->waitFor("write"));
  EXPECT_EQ(delegate->count("disconnect", sock), 0u);
  sock->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  // A disconnect asked for by the user reports a null error.
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error, nullptr);
  EXPECT_EQ(delegate->count("closeReadStream"), 1u);
}

TEST_F(ReadTest, TimeOutMayBeExtendedByTheDelegate) {
  zk::Clock::UseVirtualTime();
  // The delegate answers the first timeout with 5 more seconds and gives no extension after that.
  delegate->extensions = {5};
  sock->readDataToLength_withTimeout_tag(10, 10, 7);
  // The empty synchronous block waits until the queued read and its timer are set up before the
  // clock moves.
  dispatch_sync(Access::socketQueue(*sock), [] {});
  zk::Clock::Advance(10);
  ASSERT_TRUE(delegate->waitFor("readTimeout"));
  Event first = delegate->of("readTimeout")[0];
  EXPECT_EQ(first.tag, 7);
  EXPECT_DOUBLE_EQ(first.elapsed, 10);
  // Nothing had arrived at the first timeout.
  EXPECT_EQ(first.length, 0u);

  // Reading goes on after the extension.
  WriteRaw(peer, "abc");
  ASSERT_TRUE(delegate->waitFor("partialRead"));
  zk::Clock::Advance(4.9);
  // 10 + 4.9 = 14.9 seconds, short of the extended 15, so no second timeout yet.
  EXPECT_EQ(delegate->count("readTimeout"), 1u);
  zk::Clock::Advance(0.1);
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  Event second = delegate->of("readTimeout")[1];
  // The second timeout comes at 10 + 5 = 15 seconds and reports the 3 partial bytes. With no
  // extension left, the socket closes with the read-timeout error.
  EXPECT_DOUBLE_EQ(second.elapsed, 15);
  EXPECT_EQ(second.length, 3u);
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error->code(), ZKAsyncSocketReadTimeoutError);
  zk::Clock::UseRealTime();
}

TEST_F(ReadTest, NegativeTimeOutNeverFires) {
  zk::Clock::UseVirtualTime();
  sock->readDataToLength_withTimeout_tag(10, -1, 1);
  dispatch_sync(Access::socketQueue(*sock), [] {});
  zk::Clock::Advance(100000);
  EXPECT_EQ(delegate->count("readTimeout"), 0u);
  EXPECT_TRUE(sock->isConnected());

  // Nor does one too far off to count.
  WriteRaw(peer, "0123456789");
  ASSERT_TRUE(delegate->waitFor("read"));
  // The first read consumed all 10 bytes, so this read waits with nothing arriving while the clock
  // jumps 1e9 seconds.
  sock->readDataToLength_withTimeout_tag(10, 1e300, 2);
  dispatch_sync(Access::socketQueue(*sock), [] {});
  zk::Clock::Advance(1e9);
  EXPECT_EQ(delegate->count("readTimeout"), 0u);
  EXPECT_TRUE(sock->isConnected());
  zk::Clock::UseRealTime();
}

TEST_F(ReadTest, AnnouncedLengthReservesNothingUpFront) {
  // A peer may claim any length; memory follows the bytes that really come.
  const uint64_t huge = uint64_t{1} << 42;
  sock->readDataToLength_withTimeout_tag(huge, -1, 1);
  WriteRaw(peer, "0123456789");
  ASSERT_TRUE(delegate->waitFor("partialRead"));
  EXPECT_EQ(delegate->of("partialRead")[0].length, 10u);
  uint64_t done = 0, total = 0;
  // A null tag pointer is accepted; only done and total are filled.
  sock->progressOfReadReturningTag_bytesDone_total(nullptr, &done, &total);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(total, huge);
}

TEST_F(ReadTest, ProgressOfTheCurrentRead) {
  int64_t tag = -1;
  uint64_t done = 9, total = 9;
  // With no current read, the call returns NaN and overwrites the out-values with zeros.
  EXPECT_TRUE(std::isnan(sock->progressOfReadReturningTag_bytesDone_total(&tag, &done, &total)));
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 0u);

  sock->readDataToLength_withTimeout_tag(200, -1, 4);
  WriteRaw(peer, std::string(50, 'z'));
  ASSERT_TRUE(delegate->waitFor("partialRead"));
  // 50 of 200 bytes gives 0.25.
  EXPECT_FLOAT_EQ(sock->progressOfReadReturningTag_bytesDone_total(&tag, &done, &total), 0.25f);
  EXPECT_EQ(tag, 4);
  EXPECT_EQ(done, 50u);
  EXPECT_EQ(total, 200u);
  sock->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  // Disconnecting with the read unfinished delivers no read.
  EXPECT_EQ(delegate->count("read"), 0u);

  // A socket that never started drops reads silently.
  auto idle = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  idle->readDataToLength_withTimeout_tag(1, -1, 1);
  // Round trips through performBlock and the socket queue make sure the queued read request has
  // run.
  idle->performBlock([] {});
  dispatch_sync(Access::socketQueue(*idle), [] {});
  idle->performBlock([&] { EXPECT_EQ(Access::queued(*idle), 0u); });
}

}  // namespace
