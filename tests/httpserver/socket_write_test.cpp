/*
 * Checks the write path of ZKAsyncSocket against a raw peer descriptor: partial writes and their
 * progress, queued writes finishing before disconnectAfterWriting, completion order under
 * concurrent callers, write timeouts under virtual time, and failure after the peer closes.
 * WriteTest connects sock to peer and shrinks both ends' buffers so a multi-megabyte write stalls
 * until the test reads from peer. Each test drives the socket, then waits on the delegate's
 * recorded events.
 */
#include <cmath>
#include <future>

#include "platform/dispatch/Clock.h"
#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace sockettest;
using Access = ZKAsyncSocketTestAccess;

// Letters from (i * 7 + i / 251) % 26: i = 1 gives h, i = 4 gives c, i = 251 gives q.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class WriteTest : public ConnectedFixture {
 protected:
  void SetUp() override {
    ConnectedFixture::SetUp();
    ConnectPeer();
    // Small buffers on both ends, so that a peer that does not read stops
    // the writer soon.
    int small = 65536;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sock->performBlock([&] { setsockopt(sock->socketFD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small); });
  }
};

TEST_F(WriteTest, PartialWritesWaitForThePeer) {
  const std::string payload = Pattern(4 << 20);
  sock->writeData_withTimeout_tag(Bytes(payload), -1, 1);
  ASSERT_TRUE(delegate->waitFor("partialWrite"));

  // The descriptor took part of it; the rest waits for the write source.
  int64_t tag = 0;
  uint64_t done = 0, total = 0;
  // progress is done / total for the write in progress, here the one tagged 1.
  float progress = sock->progressOfWriteReturningTag_bytesDone_total(&tag, &done, &total);
  EXPECT_EQ(tag, 1);
  EXPECT_EQ(total, payload.size());
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, payload.size());
  EXPECT_FLOAT_EQ(progress, static_cast<float>(static_cast<double>(done) / payload.size()));
  EXPECT_EQ(delegate->count("write"), 0u);

  EXPECT_EQ(ReadRaw(peer, payload.size()), payload);
  ASSERT_TRUE(delegate->waitFor("write"));
  uint64_t partials = 0;
  for (const Event& e : delegate->of("partialWrite")) {
    EXPECT_EQ(e.tag, 1);
    partials += e.length;
  }
  EXPECT_LT(partials, payload.size());  // the last pass completes instead
  EXPECT_EQ(delegate->count("write"), 1u);
  // With no write in progress the progress is NaN and total is zero.
  EXPECT_TRUE(std::isnan(sock->progressOfWriteReturningTag_bytesDone_total(&tag, &done, &total)));
  EXPECT_EQ(total, 0u);
}

TEST_F(WriteTest, DisconnectAfterWritingFinishesTheQueuedWritesFirst) {
  const std::string first = Pattern(1 << 20);
  sock->writeData_withTimeout_tag(Bytes(first), -1, 1);
  sock->writeData_withTimeout_tag(Bytes("second"), -1, 2);
  sock->writeData_withTimeout_tag(ZKSocketBytes(), -1, 9);  // empty: ignored
  sock->disconnectAfterWriting();
  // Queued after disconnectAfterWriting, so it never reaches the peer, as the received bytes show.
  sock->writeData_withTimeout_tag(Bytes("dropped"), -1, 3);

  // ReadRawToEnd blocks until the socket closes, so it runs on another thread.
  auto received = std::async(std::launch::async, [this] { return ReadRawToEnd(peer); });
  EXPECT_EQ(received.get(), first + "second");
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  std::vector<int64_t> tags;
  for (const Event& e : delegate->of("write")) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(delegate->kinds(sock).back(), "disconnect");
  // A null error marks the requested close, not a failure.
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error, nullptr);
}

TEST_F(WriteTest, WritesFromManyThreadsKeepTheirQueueOrder) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // Tags encode thread and index as t * 100 + i; thread 2's fifth write is 204.
      for (int i = 0; i < 25; ++i) sock->writeData_withTimeout_tag(Bytes(std::string(1, 'A' + t)), -1, t * 100 + i);
    });
  }
  for (auto& th : threads) th.join();
  // Four threads of 25 one-byte writes make 100 bytes.
  std::string wire = ReadRaw(peer, 100);
  ASSERT_TRUE(delegate->waitFor("write", 100));
  // What went out is what the completions say, in the same order.
  std::string order;
  std::vector<int> next(4, 0);
  for (const Event& e : delegate->of("write")) {
    int t = static_cast<int>(e.tag / 100);
    EXPECT_EQ(e.tag % 100, next[t]++);  // each thread's writes in its own order
    order += static_cast<char>('A' + t);
  }
  EXPECT_EQ(wire, order);
}

TEST_F(WriteTest, TimeOutWithoutExtensionCloses) {
  // Virtual time lets Advance(30) fire the 30-second timeout at once.
  zk::Clock::UseVirtualTime();
  sock->writeData_withTimeout_tag(Bytes(Pattern(4 << 20)), 30, 6);
  ASSERT_TRUE(delegate->waitFor("partialWrite"));
  zk::Clock::Advance(30);
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  // writeTimeout is the delegate's chance to extend; with no extension the socket closes with
  // ZKAsyncSocketWriteTimeoutError.
  Event question = delegate->of("writeTimeout")[0];
  EXPECT_EQ(question.tag, 6);
  EXPECT_DOUBLE_EQ(question.elapsed, 30);
  EXPECT_GT(question.length, 0u);
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error->code(), ZKAsyncSocketWriteTimeoutError);
  zk::Clock::UseRealTime();
}

TEST_F(WriteTest, WriteToAPeerThatWentAwayFailsWithoutSignal) {
  ::close(peer);
  peer = -1;
  // Writes 64 KiB every 5 ms, at most 50 times, until a disconnect arrives; the test process must
  // survive writing to the closed peer.
  for (int i = 0; i < 50 && delegate->count("disconnect", sock) == 0; ++i) {
    sock->writeData_withTimeout_tag(Bytes(Pattern(65536)), -1, i);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  // Either the write failed (EPIPE or ECONNRESET) or the read side saw the end.
  ASSERT_NE(delegate->of("disconnect", sock)[0].error, nullptr);
}

}  // namespace
