// Read, write, timer and data sources.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

constexpr int64_t kLongWait = 300 * NSEC_PER_SEC;  // real time; only a hung test reaches it

// True when the semaphore is signalled before the 300 s real-time deadline; wait returns 0 on
// success.
bool WaitFor(const dispatch_semaphore_t& s) {
  return s->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)) == 0;
}

// A connected Unix stream pair: sources watch fds_[0], and the test writes into fds_[1].
class DispatchSourceSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      // Tests may close fds_[1] themselves and set it to -1; skipping negatives avoids closing a
      // descriptor twice.
      if (fd >= 0) close(fd);
    }
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int fds_[2] = {-1, -1};
};

TEST_F(DispatchSourceSocket, ReadSourceReportsTheReadableByteCount) {
  auto queue = DispatchQueue::Create("test.socket");
  // The source starts suspended. "hello" is sent before the resume and still shows up as the first
  // count, 5.
  auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fds_[0], 0, queue);
  ASSERT_NE(source, nullptr);
  std::vector<unsigned long> counts;  // on queue only
  auto event = dispatch_semaphore_create(0);
  int fd = fds_[0];
  dispatch_source_set_event_handler(source, [&, fd] {
    // Holds the number of bytes readable when the event was raised.
    unsigned long n = dispatch_source_get_data(source);
    counts.push_back(n);
    std::string buf(n, '\0');
    if (n > 0) {
      // Consumes exactly n bytes, so each later count covers only new writes; the second event
      // reports 9, not 14.
      EXPECT_EQ(read(fd, buf.data(), n), static_cast<ssize_t>(n));
    }
    event->signal();
  });

  Send("hello");
  dispatch_resume(source);
  ASSERT_TRUE(WaitFor(event));

  // Writes while the source is suspended come as one event.
  dispatch_suspend(source);
  Send("ab");
  Send("cde");
  Send("fghi");
  dispatch_resume(source);
  // The three writes arrive as one event of 2+3+4=9 bytes.
  ASSERT_TRUE(WaitFor(event));

  // End of stream: readable, with nothing to read.
  close(fds_[1]);
  fds_[1] = -1;
  ASSERT_TRUE(WaitFor(event));

  dispatch_source_cancel(source);
  std::vector<unsigned long> seen;
  // counts is touched only on the queue, so the copy is taken on the queue.
  queue->sync([&] { seen = counts; });
  // More events may come after end of stream before the cancel takes effect, so only the first
  // three are checked.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], 5u);
  EXPECT_EQ(seen[1], 9u);
  EXPECT_EQ(seen[2], 0u);
}

TEST_F(DispatchSourceSocket, CancelHandlerWaitsForResumeAndForTheLastEvent) {
  auto queue = DispatchQueue::Create("test.cancel");
  std::mutex mutex;
  std::vector<std::string> log;
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(s);
  };
  auto cancelled = dispatch_semaphore_create(0);

  // Cancelled before it was ever resumed: nothing runs until resume.
  auto never = DispatchSource::Create(DispatchSourceType::Read, fds_[0], 0, queue);
  never->setEventHandler([&] { note("event of a cancelled source"); });
  never->setCancelHandler([&] {
    note("cancel 1");
    cancelled->signal();
  });
  Send("x");
  never->cancel();
  EXPECT_TRUE(never->isCancelled());
  // Draining the clock and then syncing the queue proves that neither handler runs before the
  // first resume, even with "x" pending and the source cancelled.
  zk::Clock::Drain();
  queue->sync([] {});
  EXPECT_TRUE(log.empty());
  // Only the cancel handler runs; the event handler of the cancelled source never runs, even
  // though "x" is readable.
  never->resume();
  ASSERT_TRUE(WaitFor(cancelled));

  // Cancelled while its event handler runs: the cancel handler comes after it.
  auto busy = DispatchSource::Create(DispatchSourceType::Read, fds_[0], 0, queue);
  auto inHandler = dispatch_semaphore_create(0);
  auto release = dispatch_semaphore_create(0);
  busy->setEventHandler([&] {
    note("event begins");
    inHandler->signal();
    release->wait(DISPATCH_TIME_FOREVER);
    note("event ends");
  });
  busy->setCancelHandler([&] {
    note("cancel 2");
    cancelled->signal();
  });
  busy->resume();
  ASSERT_TRUE(WaitFor(inHandler));
  // Suspended and cancelled while its handler is still blocked; the release then lets the handler
  // finish.
  busy->suspend();
  busy->cancel();
  release->signal();
  // The empty sync returns only after the blocked event handler has ended on the serial queue.
  queue->sync([] {});
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(log.back(), "event ends");  // still suspended: no cancel handler yet
  }
  // Resuming lets the pending cancel handler run, after the event handler.
  busy->resume();
  ASSERT_TRUE(WaitFor(cancelled));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(log, (std::vector<std::string>{"cancel 1", "event begins", "event ends", "cancel 2"}));
}

TEST_F(DispatchSourceSocket, ReadAndWriteSourcesShareOneDescriptor) {
  auto queue = DispatchQueue::Create("test.duplex");
  int fd = fds_[0];
  auto reader = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fd, 0, queue);
  auto writer = dispatch_source_create(DISPATCH_SOURCE_TYPE_WRITE, fd, 0, queue);
  // Entered twice, once for each source. Each handler cancels its own source and leaves once, so
  // the wait ends only after both have fired.
  auto both = dispatch_group_create();
  std::atomic<unsigned long> room{0};
  dispatch_group_enter(both);
  dispatch_group_enter(both);
  dispatch_source_set_event_handler(writer, [&] {
    // The data of a write source is the room available for writing; an idle socket has some, so
    // the writer fires without any action from the test.
    room = writer->data();
    dispatch_source_cancel(writer);
    dispatch_group_leave(both);
  });
  dispatch_source_set_event_handler(reader, [&, fd] {
    char c;
    EXPECT_EQ(read(fd, &c, 1), 1);
    dispatch_source_cancel(reader);
    dispatch_group_leave(both);
  });
  dispatch_resume(writer);
  dispatch_resume(reader);
  Send("!");
  EXPECT_EQ(both->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_GT(room.load(), 0u);
}

TEST(DispatchSource, ListeningSocketIsReadableWhenAClientWaits) {
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  // sin_port stays zero from addr{}, so bind picks a free port; getsockname writes that port back
  // into addr for connect.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  auto queue = DispatchQueue::Create("test.accept");
  auto accepting = DispatchSource::Create(DispatchSourceType::Read, server, 0, queue);
  auto accepted = dispatch_semaphore_create(0);
  std::atomic<unsigned long> pending{0};
  std::atomic<int> peer{-1};
  accepting->setEventHandler([&] {
    // On a listening socket, data is the number of pending connections, at least the one client.
    pending = accepting->data();
    peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    accepting->cancel();
  });
  // The server is closed in the cancel handler, which runs after the event handler has finished
  // using it.
  accepting->setCancelHandler([&] {
    close(server);
    accepted->signal();
  });
  accepting->resume();
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(WaitFor(accepted));
  EXPECT_GE(pending.load(), 1u);
  EXPECT_GE(peer.load(), 0);
  close(peer.load());
  close(client);
}

TEST(DispatchSource, RegularFileIsAlwaysReadableFromItsOffset) {
  std::string name = (std::filesystem::temp_directory_path() / "zkdispatchXXXXXX").string();
  char* path = name.data();
  // mkstemp fills in the XXXXXX in name's buffer. The unlink right after leaves a file with no
  // name, reachable only through fd.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  std::string content(100, 'z');
  ASSERT_EQ(write(fd, content.data(), content.size()), 100);
  // Rewinds so the source measures from offset 0.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);

  auto queue = DispatchQueue::Create("test.file");
  auto source = DispatchSource::Create(DispatchSourceType::Read, fd, 0, queue);
  std::vector<unsigned long> counts;
  auto done = dispatch_semaphore_create(0);
  source->setEventHandler([&] {
    // Data is the bytes from the current offset to the end of the file. Reads of at most 40 bytes
    // give the counts 100, 60, 20, then 0, which cancels the source.
    unsigned long n = source->data();
    counts.push_back(n);
    if (n == 0) {
      source->cancel();
      return;
    }
    char buf[40];
    ASSERT_GT(read(fd, buf, n < 40 ? n : 40), 0);
  });
  source->setCancelHandler([&] {
    // fd is closed only in the cancel handler, after the last event has used it.
    close(fd);
    done->signal();
  });
  source->resume();
  ASSERT_TRUE(WaitFor(done));
  EXPECT_EQ(counts, (std::vector<unsigned long>{100, 60, 20, 0}));
}

TEST(DispatchSource, TimerCoalescesFiresWhileSuspended) {
  zk::VirtualTimeScope virtualTime;
  auto queue = DispatchQueue::Create("test.timer");
  auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
  std::vector<unsigned long> fires;  // on queue only
  dispatch_source_set_event_handler(timer, [&] { fires.push_back(dispatch_source_get_data(timer)); });
  // First fire at 1 s, then every 1 s, with zero leeway.
  dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), NSEC_PER_SEC, 0);
  auto snapshot = [&] {
    std::vector<unsigned long> copy;
    queue->sync([&] { copy = fires; });
    return copy;
  };
  dispatch_resume(timer);
  zk::Clock::Advance(0.999);
  EXPECT_TRUE(snapshot().empty());
  // The fire happens at exactly 1.0 s, reporting one elapsed interval.
  zk::Clock::Advance(0.001);
  EXPECT_EQ(snapshot(), (std::vector<unsigned long>{1}));
  zk::Clock::Advance(1);
  EXPECT_EQ(snapshot(), (std::vector<unsigned long>{1, 1}));

  dispatch_suspend(timer);
  // The fires due at 3, 4 and 5 s fall while the source is suspended.
  zk::Clock::Advance(3);
  EXPECT_EQ(snapshot(), (std::vector<unsigned long>{1, 1}));
  dispatch_resume(timer);
  zk::Clock::Drain();
  // On resume they arrive as one event whose data counts the 3 missed fires.
  EXPECT_EQ(snapshot(), (std::vector<unsigned long>{1, 1, 3}));

  dispatch_source_cancel(timer);
  zk::Clock::Advance(5);
  EXPECT_EQ(snapshot().size(), 3u);

  // A one-shot timer fires once.
  auto once = DispatchSource::Create(DispatchSourceType::Timer, 0, 0, queue);
  std::atomic<int> onceFired{0};
  once->setEventHandler([&] { onceFired.fetch_add(1); });
  // An interval of DISPATCH_TIME_FOREVER makes a one-shot timer: one fire at 2 s, and none in the
  // rest of the 10 seconds.
  once->setTimer(dispatch_time(DISPATCH_TIME_NOW, 2 * NSEC_PER_SEC), DISPATCH_TIME_FOREVER, 0);
  once->resume();
  zk::Clock::Advance(10);
  EXPECT_EQ(onceFired.load(), 1);
  once->cancel();
}

TEST(DispatchSource, DataSourceMergesWhatCameWhileSuspended) {
  auto queue = DispatchQueue::Create("test.data");
  auto add = DispatchSource::Create(DispatchSourceType::DataAdd, 0, 0, queue);
  auto got = dispatch_semaphore_create(0);
  std::atomic<unsigned long> value{0};
  add->setEventHandler([&] {
    value = add->data();
    got->signal();
  });
  add->mergeData(2);
  add->mergeData(3);
  // The two merges came before resume and are added into one event, 2+3=5.
  add->resume();
  ASSERT_TRUE(WaitFor(got));
  EXPECT_EQ(value.load(), 5u);
  add->cancel();
}

}  // namespace
