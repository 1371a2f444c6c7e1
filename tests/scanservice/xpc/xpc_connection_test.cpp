// The service connections against a real service process over real sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/xpc/NSXPCConnection.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "tests/scanservice/helpers/Waiting.h"

using zk::test::Box;
using zk::xpc::XPCArguments;
using zk::xpc::XPCServiceLauncher;
using zk::xpc::XPCValue;

namespace {

// The echo service is registered under this name in SetUp and ended in TearDown, so every test
// here gets a process started fresh on its first message.
constexpr const char* kEcho = "com.zemvok.test.EchoService";
// Operation codes the echo service answers: kEchoOp sends the arguments back, kPid replies with
// the process id (see PidThrough), kBytes replies with as many generated bytes as the first
// argument asks (see the 64 MiB test), and kLateEcho holds its reply back.
enum : uint16_t { kEchoOp = 100, kLateEcho = 101, kPid = 102, kBytes = 103 };

class XPCConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ZK_BINARY_DIR comes from the build; the launcher starts this binary only when a connection
    // first sends.
    XPCServiceLauncher::Shared().Register(kEcho, std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_xpc_echo_service");
  }
  void TearDown() override { XPCServiceLauncher::Shared().Terminate(kEcho); }

  // A connection sends nothing until resume(), as the test of a message sent before resume checks.
  static std::shared_ptr<NSXPCConnection> Open() {
    auto c = NSXPCConnection::initWithServiceName(kEcho);
    c->resume();
    return c;
  }
  static int64_t PidThrough(const std::shared_ptr<NSXPCConnection>& c) {
    Box<int64_t> pid;
    // Box::Wait gives up after its default timeout, so a service that never answers fails the
    // expectation instead of hanging the test.
    c->SendMessage(kPid, {}, [&pid](XPCArguments&& a) { pid.Set(a.at(0).int64()); });
    EXPECT_TRUE(pid.Wait());
    return pid.Get();
  }
};

TEST_F(XPCConnectionTest, EveryArgumentTypeRoundTrips) {
  auto c = Open();
  const XPCArguments sent = {
      XPCValue::Nil(),
      XPCValue::Text(std::string()),
      XPCValue::Text(std::string("数据扫描服务 \"q\"\\\n\0x", 27)),
      XPCValue::Text(std::optional<std::string>()),  // nil text
      XPCValue::Int64(std::numeric_limits<int64_t>::min()),
      XPCValue::Int64(std::numeric_limits<int64_t>::max()),
      XPCValue::Int64(-1),
      XPCValue::UInt64(std::numeric_limits<uint64_t>::max()),
      XPCValue::UInt64(0),
      XPCValue::Bool(true),
      XPCValue::Bool(false),
      XPCValue::Bytes(std::vector<uint8_t>{}),
      XPCValue::Bytes(std::optional<std::vector<uint8_t>>()),  // nil data
      XPCValue::Bytes(std::vector<uint8_t>{0, 255, 1, 254}),
  };
  Box<XPCArguments> got;
  Box<bool> onQueue;
  auto queue = c->replyQueue();
  // The queue is captured by value so the block can check it is running on the connection's reply
  // queue.
  c->SendMessage(kEchoOp, sent, [&, queue](XPCArguments&& a) {
    onQueue.Set(queue->isCurrent());
    got.Set(std::move(a));
  });
  ASSERT_TRUE(got.Wait());
  EXPECT_TRUE(onQueue.Get());
  // Equality must keep nil apart from empty: index 1 is an empty text and index 3 a nil one, index
  // 11 empty bytes and index 12 nil bytes.
  EXPECT_EQ(got.Get(), sent);
  EXPECT_TRUE(got.Get()[3].isNil());
  EXPECT_FALSE(got.Get()[3].text().has_value());
  EXPECT_FALSE(got.Get()[12].bytes().has_value());
  EXPECT_EQ(got.Get()[7].uint64(), std::numeric_limits<uint64_t>::max());
}

TEST_F(XPCConnectionTest, A64MiBReplyArrivesWhole) {
  auto c = Open();
  constexpr uint64_t kSize = 64ull << 20;
  // The reply may come after a wait that gave up: the box is the block's too.
  // Under ThreadSanitizer on a loaded machine the reply takes most of a minute.
  auto got = std::make_shared<Box<std::vector<uint8_t>>>();
  // The block owns a share of the box, so a reply arriving after Wait gave up still writes to live
  // memory.
  c->SendMessage(kBytes, {XPCValue::UInt64(kSize)},
                 [got](XPCArguments&& a) { got->Set(a.at(0).takeBytes().value_or(std::vector<uint8_t>{})); });
  ASSERT_TRUE(got->Wait(240));
  const auto data = got->Get();
  ASSERT_EQ(data.size(), kSize);
  // Samples every 4099th byte of the service's pattern i * 131 + (i >> 20) cut to a byte; for
  // example i = 4099 gives 536969, whose low byte is 137.
  for (uint64_t i = 0; i < kSize; i += 4099) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 131 + (i >> 20))) << i;
  // The last index is 2^26 - 1, giving 125 from the product plus 63 from the shift, so 188.
  EXPECT_EQ(data[kSize - 1], static_cast<uint8_t>((kSize - 1) * 131 + ((kSize - 1) >> 20)));
}

TEST_F(XPCConnectionTest, RepliesRunOnTheConnectionQueueOneAtATime) {
  auto c = Open();
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::mutex orderLock;
  std::vector<int64_t> order;
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    // All replies use the same connection, so both their order and their overlap are visible
    // across the 40 blocks.
    c->SendMessage(kEchoOp, {XPCValue::Int64(i)}, [&](XPCArguments&& a) {
      const int now = ++running;
      int seen = maxRunning.load();
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      // The sleep widens each block's run so that two blocks running at once would push maxRunning
      // above one.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(a.at(0).int64());
      }
      --running;
      ++done;
    });
  }
  // Forty blocks of 2 ms each finish well inside the 120 second limit even on a slow machine.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return done == kCalls; }, 120));
  EXPECT_EQ(maxRunning.load(), 1);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(XPCConnectionTest, TwoConnectionsShareOneProcess) {
  auto a = Open();
  auto b = Open();
  const int64_t pa = PidThrough(a), pb = PidThrough(b);
  EXPECT_GT(pa, 0);
  EXPECT_EQ(pa, pb);
  // The launcher's own record of the process agrees with what the service reports about itself.
  EXPECT_EQ(pa, XPCServiceLauncher::Shared().ProcessId(kEcho));
}

TEST_F(XPCConnectionTest, DeathDropsPendingRepliesInterruptsEachConnectionOnceAndTheNextMessageStartsANewProcess) {
  auto a = Open();
  auto b = Open();
  const int64_t first = PidThrough(a);
  ASSERT_EQ(PidThrough(b), first);

  std::atomic<int> interruptsA{0}, interruptsB{0}, lateReplies{0};
  Box<bool> aOnQueue;
  auto qa = a->replyQueue();
  a->setInterruptionHandler([&, qa] {
    aOnQueue.Set(qa->isCurrent());
    ++interruptsA;
  });
  b->setInterruptionHandler([&] { ++interruptsB; });
  // Replies that would come long after the process is gone.
  a->SendMessage(kLateEcho, {XPCValue::UInt64(20000)}, [&](XPCArguments&&) { ++lateReplies; });
  b->SendMessage(kLateEcho, {XPCValue::UInt64(20000)}, [&](XPCArguments&&) { ++lateReplies; });
  // Waits until both messages are registered as pending, so the kill catches a reply in flight on
  // each connection.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return a->PendingReplies() == 1 && b->PendingReplies() == 1; }));

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  // One death must reach every connection to the process, each exactly once.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return interruptsA == 1 && interruptsB == 1; }));
  EXPECT_TRUE(aOnQueue.Get());
  // The pending reply is dropped, not kept for a process that will never answer.
  EXPECT_EQ(a->PendingReplies(), 0u);

  // Sending again after the death starts a new process, and the other connection reaches that same
  // new one.
  const int64_t second = PidThrough(a);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(PidThrough(b), second);
  // Leaves time for a stray late reply or a second interruption to show up before the counts are
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(lateReplies.load(), 0);
  EXPECT_EQ(interruptsA.load(), 1);
  EXPECT_EQ(interruptsB.load(), 1);
}

// A client's reply blocks may hold their own connection (the scan driver's
// do): when the process dies, letting them go releases the connection, which
// must not wait on the connection's own lock.
TEST_F(XPCConnectionTest, AConnectionHeldOnlyByItsPendingReplyIsReleasedWhenTheServiceDies) {
  auto c = Open();
  const int64_t pid = PidThrough(c);
  auto released = std::make_shared<Box<bool>>();
  NSXPCConnection* raw = c.get();
  // The deleter owns c, so the connection lives exactly as long as held or any copy of it; once
  // the reply block (which holds the only copy) is dropped, the deleter releases the connection
  // from inside that drop.
  std::shared_ptr<NSXPCConnection> held(raw, [c, released](NSXPCConnection*) mutable {
    c.reset();
    released->Set(true);
  });
  c.reset();
  held->SendMessage(kLateEcho, {XPCValue::UInt64(20000)}, [held](XPCArguments&&) {});
  held.reset();
  // raw stays usable here because the pending reply block still keeps the connection alive.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return raw->PendingReplies() == 1; }));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_TRUE(released->Wait()) << "the connection was never released";
}

TEST_F(XPCConnectionTest, AMessageBeforeResumeIsSentOnResume) {
  auto c = NSXPCConnection::initWithServiceName(kEcho);
  Box<int64_t> got;
  c->SendMessage(kEchoOp, {XPCValue::Int64(7)}, [&](XPCArguments&& a) { got.Set(a.at(0).int64()); });
  // Nothing is sent during the 0.2 seconds before resume, so no reply may arrive.
  EXPECT_FALSE(got.Wait(0.2));
  c->resume();
  ASSERT_TRUE(got.Wait());
  EXPECT_EQ(got.Get(), 7);
}

TEST_F(XPCConnectionTest, InvalidatedConnectionSendsNothingAndTellsOnce) {
  auto c = Open();
  std::atomic<int> invalidations{0};
  c->setInvalidationHandler([&] { ++invalidations; });
  c->invalidate();
  c->invalidate();
  // SendMessage returns false once the connection is invalidated; the second invalidate must not
  // call the handler again.
  EXPECT_FALSE(c->SendMessage(kEchoOp, {}, [](XPCArguments&&) {}));
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return invalidations == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(invalidations.load(), 1);
}

TEST(XPCFrames, MalformedFramesAreRefused) {
  using namespace zk::xpc;
  XPCFrame f;
  f.sequence = 9;
  f.operation = 3;
  f.arguments = {XPCValue::Text(std::string("abc")), XPCValue::Bytes(std::vector<uint8_t>{1, 2})};
  const auto bytes = EncodeFrame(f);
  // DecodeFrame takes the frame without its four-byte length prefix, hence the offset of 4.
  ASSERT_TRUE(DecodeFrame(bytes.data() + 4, bytes.size() - 4).has_value());
  // Every truncation, and a text length running past the end.
  for (std::size_t n = 0; n + 4 < bytes.size(); ++n) EXPECT_FALSE(DecodeFrame(bytes.data() + 4, n).has_value()) << n;
  auto bad = bytes;
  // The offset counts past the length prefix and the frame header to the text argument's length;
  // raising it to 0xFF claims far more than the three bytes of abc.
  bad[4 + 1 + 8 + 2 + 1 + 1] = 0xFF;  // text length low byte
  EXPECT_FALSE(DecodeFrame(bad.data() + 4, bad.size() - 4).has_value());
  auto badType = bytes;
  // Overwrites the text argument's type byte with 9, a tag the decoder must refuse.
  badType[4 + 1 + 8 + 2 + 1] = 9;
  EXPECT_FALSE(DecodeFrame(badType.data() + 4, badType.size() - 4).has_value());
}

// Frames go out in pieces (payloads from where they lie) and come in as they
// are decoded: through a real socket they must read back exactly, one frame
// at a time, and a cut or lying frame must be refused as in memory.
TEST(XPCFrames, ThroughASocketFramesReadBackWholeAndOneAtATime) {
  using namespace zk::xpc;
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // The i >> 12 term makes every 4 KiB stretch differ from the one before, so a misplaced piece
  // would not match by chance.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  std::vector<XPCFrame> frames(4);
  frames[0].arguments = {XPCValue::Text(big), XPCValue::Bytes(std::vector<uint8_t>(big.begin(), big.begin() + 70000)),
                         XPCValue::UInt64(~0ull), XPCValue::Nil(), XPCValue::Text(std::string())};
  frames[1].kind = FrameKind::Reply;
  frames[1].sequence = 1ull << 40;
  frames[1].operation = 0xBEEF;
  frames[2].arguments = {XPCValue::Bool(true), XPCValue::Text(std::string("short")), XPCValue::Int64(-5)};
  frames[3].arguments = {XPCValue::Bytes(std::vector<uint8_t>()), XPCValue::Text(big.substr(0, 5000))};
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // A separate writer is needed because a frame of over 3 MiB cannot fit in the socket's buffer;
  // writing on this thread would block before any read started.
  std::thread writer([&] {
    for (const XPCFrame& f : frames) EXPECT_TRUE(WriteFrame(sv[0], f));
  });
  for (const XPCFrame& want : frames) {
    // Each ReadFrame call must return exactly one frame, in the order written, whatever the piece
    // sizes on the wire.
    const auto got = ReadFrame(sv[1]);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, want.kind);
    EXPECT_EQ(got->sequence, want.sequence);
    EXPECT_EQ(got->operation, want.operation);
    EXPECT_TRUE(got->arguments == want.arguments);
  }
  writer.join();
  ::close(sv[0]);
  ::close(sv[1]);

  // Cut short (the peer then hangs up), a text or bytes length running past
  // the frame, a frame announced longer than the reader takes.
  XPCFrame f;
  f.arguments = {XPCValue::Text(std::string("abc")), XPCValue::Bytes(std::vector<uint8_t>{1, 2})};
  const auto bytes = EncodeFrame(f);
  // Closing the sending end after send lets a truncated frame end in end-of-file instead of a read
  // that waits forever.
  auto read = [](const std::vector<uint8_t>& wire, uint64_t maxBytes) {
    int p[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    EXPECT_EQ(::send(p[0], wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
    ::close(p[0]);
    auto frame = ReadFrame(p[1], maxBytes);
    ::close(p[1]);
    return frame;
  };
  ASSERT_TRUE(read(bytes, kMaxFrameBytes).has_value());
  // The same well-formed frame is refused when the reader's limit is five bytes smaller than it.
  EXPECT_FALSE(read(bytes, bytes.size() - 5).has_value());
  // Every prefix of the frame, including the empty one with no length prefix, must be refused.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), kMaxFrameBytes).has_value()) << n;
  const struct {
    std::size_t at;  // the low byte of the text's, then the bytes' length
    uint32_t was;
  } lengths[] = {{4 + 1 + 8 + 2 + 1 + 1, 3}, {4 + 1 + 8 + 2 + 1 + 1 + 4 + 3 + 1, 2}};
  for (const auto& l : lengths) {
    auto lying = bytes;
    lying[l.at] = 0xFF;
    EXPECT_FALSE(read(lying, kMaxFrameBytes).has_value()) << l.at;
    // Announced as the frame's length too: the payload is then cut short.
    const uint32_t body = static_cast<uint32_t>(bytes.size() - 4 + 0xFF - l.was);
    // The frame length is written low byte first into the four prefix bytes.
    for (int i = 0; i < 4; ++i) lying[i] = static_cast<uint8_t>(body >> (8 * i));
    EXPECT_FALSE(read(lying, kMaxFrameBytes).has_value()) << l.at;
  }
}

}  // namespace
