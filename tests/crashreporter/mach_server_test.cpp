// The exception server against crafted messages on its real ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "crashreporter/capture/ZKCrashMachExceptionServer.h"
#include "mach_test_support.h"

namespace {

using namespace zkmach_test;

// State that the server's callback writes on the server's thread while the test thread reads it;
// every field is touched only under lock.
struct Recorder {
  std::mutex lock;
  int calls = 0;
  task_t task = 0;
  thread_t thread = 0;
  exception_type_t type = 0;
  std::vector<int64_t> codes;
  // The value record hands back to the server. The request test sets it to KERN_INVALID_ARGUMENT
  // so a forwarded answer can be told apart from the server's own KERN_FAILURE.
  kern_return_t answer = KERN_SUCCESS;
};

// Callback given to the server with &rec_ as context. It counts each call, keeps the last task,
// thread, type and count codes, and returns answer.
kern_return_t record(task_t task, thread_t thread, exception_type_t type, mach_exception_data_t codes,
                     mach_msg_type_number_t count, void* context) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> guard(r->lock);
  ++r->calls;
  r->task = task;
  r->thread = thread;
  r->type = type;
  r->codes.assign(codes, codes + count);
  return r->answer;
}

class MachServerTest : public ::testing::Test {
 protected:
  // Each test starts with a live server and one send right to its port in port_. A failed
  // assertion here ends the test before its body runs.
  void SetUp() override {
    ZKCrashErrorRef error;
    server_ = ZKCrashMachExceptionServer::initWithCallBack_context_error(record, &rec_, &error);
    ASSERT_NE(server_, nullptr);
    port_ = server_->copySendRightForServerAndReturningError(&error);
    ASSERT_TRUE(MACH_PORT_VALID(port_));
  }
  // Tests that give the send right away set port_ to MACH_PORT_NULL, so only a right still held is
  // released, and it is released before the server is destroyed.
  void TearDown() override {
    if (server_ && MACH_PORT_VALID(port_)) mach_port_deallocate(mach_task_self(), port_);
    server_.reset();
  }
  // Reads the call count under lock, since the callback increments it on the server's thread.
  int calls() {
    std::lock_guard<std::mutex> guard(rec_.lock);
    return rec_.calls;
  }

  Recorder rec_;
  ZKCrashMachExceptionServer::Ref server_;
  mach_port_t port_ = MACH_PORT_NULL;
};

// One crafted request: size is the whole message in bytes, count is the code count written into
// it, and reachesCallback says whether the server should pass it on.
struct RequestCase {
  const char* what;
  size_t size;
  uint32_t count;
  bool reachesCallback;
};

TEST_F(MachServerTest, RequestsAreAnsweredWithTheCallbacksCodeOrRefusedWhenShort) {
  // Codes start at byte 68 and take 8 bytes each, so 84 bytes holds exactly two. 80 bytes cuts the
  // second code short, a count of 3 needs 92 bytes, and 0x20000000 codes of 8 bytes is 2^32, which
  // wraps to 0 in 32 bits.
  const RequestCase cases[] = {
      {"two codes", 84, 2, true},
      {"80 bytes", 80, 2, false},
      {"count past the end", 84, 3, false},
      {"huge count", 84, 0x20000000, false},
      {"larger than the first buffer", 6000, 2, true},
      {"larger again", 9000, 2, true},
  };
  rec_.answer = KERN_INVALID_ARGUMENT;
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = calls();
    Reply r = send_request(port_, exception_request(c.size, c.count, {1, 0x7fff12345678}), 2405);
    // The reply id is the request id plus 100. Refused requests get KERN_FAILURE with no callback;
    // accepted ones carry the callback's answer.
    ASSERT_EQ(r.result, MACH_MSG_SUCCESS);
    EXPECT_EQ(r.id, 2505);
    EXPECT_EQ(r.code, c.reachesCallback ? KERN_INVALID_ARGUMENT : KERN_FAILURE);
    EXPECT_EQ(calls(), before + (c.reachesCallback ? 1 : 0));
    if (c.reachesCallback) {
      std::lock_guard<std::mutex> guard(rec_.lock);
      // These are the values exception_request writes at fixed offsets, read back as the server
      // decoded them.
      EXPECT_EQ(rec_.task, 99u);
      EXPECT_EQ(rec_.thread, 1234u);
      EXPECT_EQ(rec_.type, EXC_BAD_ACCESS);
      EXPECT_EQ(rec_.codes, (std::vector<int64_t>{1, 0x7fff12345678}));
    }
  }
}

TEST_F(MachServerTest, NotificationsAreSwallowedAndAnEarlyStopMessageIsARequest) {
  const mach_port_t notify = server_->contextForTesting()->notify_port;
  // A no-senders notification gets no answer and reaches no callback.
  Reply r = send_request(notify, std::vector<uint8_t>(36, 0), MACH_NOTIFY_NO_SENDERS, 300);
  // The 300 ms wait is long enough for a reply to arrive, so a timeout means the notification got
  // no answer.
  EXPECT_EQ(r.result, MACH_RCV_TIMED_OUT);
  // The real one, when the last send right of the server port goes.
  mach_port_deallocate(mach_task_self(), port_);
  port_ = MACH_PORT_NULL;
  zk_port_status st;
  ASSERT_TRUE(zk_mach_port_status(server_->contextForTesting()->server_port, &st));
  EXPECT_EQ(st.send_refs, 0u);
  // The stop message before a stop was asked for: handled as a (short)
  // exception request.
  r = send_request(notify, std::vector<uint8_t>(24, 0), static_cast<mach_msg_id_t>(0xdeadbeef));
  ASSERT_EQ(r.result, MACH_MSG_SUCCESS);
  EXPECT_EQ(r.id, static_cast<mach_msg_id_t>(0xdeadbeef) + 100);
  EXPECT_EQ(r.code, KERN_FAILURE);
  EXPECT_EQ(calls(), 0);
  // Still serving.
  ZKCrashErrorRef error;
  // A fresh send right is needed because the earlier one was deallocated. A valid two-code request
  // then reaches the callback and gets the default answer, KERN_SUCCESS.
  port_ = server_->copySendRightForServerAndReturningError(&error);
  r = send_request(port_, exception_request(84, 2, {2, 3}), 2405);
  EXPECT_EQ(r.code, KERN_SUCCESS);
  EXPECT_EQ(calls(), 1);
}

TEST_F(MachServerTest, ReleaseStopsTheThreadAndFreesThePorts) {
  // The names are copied out first, because once server_ is reset its context can no longer be
  // reached.
  const zkcrash_exception_server_context ports = {server_->contextForTesting()->server_thread,
                                                 server_->contextForTesting()->server_port,
                                                 server_->contextForTesting()->notify_port,
                                                 server_->contextForTesting()->port_set};
  EXPECT_EQ(server_->serverThread(), ports.server_thread);
  // tgkill with signal 0 sends nothing and succeeds only while the thread id exists.
  EXPECT_EQ(syscall(SYS_tgkill, getpid(), ports.server_thread, 0), 0);
  // The test's send right is dropped first, so destroying the server leaves no rights on its
  // ports.
  mach_port_deallocate(mach_task_self(), port_);
  port_ = MACH_PORT_NULL;
  // Destroying the server frees its ports at once, as checked next, while the thread may exit
  // later.
  server_.reset();
  zk_port_status st;
  EXPECT_FALSE(zk_mach_port_status(ports.server_port, &st));
  EXPECT_FALSE(zk_mach_port_status(ports.notify_port, &st));
  EXPECT_FALSE(zk_mach_port_status(ports.port_set, &st));
  bool gone = false;
  // Polls up to 60000 times at 5 ms, 300 s in all, until tgkill fails because the thread is gone.
  for (int i = 0; i < 60000 && !gone; ++i) {
    gone = syscall(SYS_tgkill, getpid(), ports.server_thread, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

TEST_F(MachServerTest, ExceptionPortCarriesTheServerPortWithItsOwnReference) {
  ZKCrashErrorRef error;
  zk_port_status before, st;
  const mach_port_t server_port = server_->contextForTesting()->server_port;
  ASSERT_TRUE(zk_mach_port_status(server_port, &before));
  {
    // The returned object holds its own send right on the server port while it lives. The mask is
    // passed through, and the behavior and flavor come from the server.
    auto port = server_->exceptionPortWithMask_error(0x6e, &error);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->server_port(), server_port);
    EXPECT_EQ(port->mask(), 0x6eu);
    EXPECT_EQ(static_cast<uint32_t>(port->behavior()), 0x80000001u);
    EXPECT_EQ(port->flavor(), 7);
    ASSERT_TRUE(zk_mach_port_status(server_port, &st));
    EXPECT_EQ(st.send_refs, before.send_refs + 1);
  }
  ASSERT_TRUE(zk_mach_port_status(server_port, &st));
  // Leaving the scope destroys the port object and gives back its extra reference.
  EXPECT_EQ(st.send_refs, before.send_refs);

  // Without the receive right no send right can be made.
  ASSERT_EQ(mach_port_mod_refs(mach_task_self(), server_port, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
  // The only receive right was dropped, so no send right can be made and the call returns null
  // with the kernel's error wrapped inside.
  EXPECT_EQ(server_->exceptionPortWithMask_error(0x6e, &error), nullptr);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->underlyingError, nullptr);
  EXPECT_NE(error->underlyingError->code, 0);
  EXPECT_EQ(error->localizedDescription.value_or(""), "Failed to insert Mach send right");
}

}  // namespace

namespace {

// Uses no fixture because the server must fail to start, with the task's port name space full.
TEST(MachServerSetUp, FailedSetUpReleasesWhatItMadeWithoutWaiting) {
  // Leave one free port name: the server port is made, the notify port
  // is not.
  std::vector<mach_port_t> taken;
  // Allocates receive rights until the kernel refuses, which fills every port name.
  for (;;) {
    mach_port_t p = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p) != KERN_SUCCESS) break;
    taken.push_back(p);
  }
  ASSERT_FALSE(taken.empty());
  const mach_port_t last = taken.back();
  taken.pop_back();
  // Frees one name so exactly one allocation can succeed: the server's first port takes it and its
  // second allocation gets KERN_NO_SPACE.
  mach_port_mod_refs(mach_task_self(), last, MACH_PORT_RIGHT_RECEIVE, -1);

  Recorder rec;
  ZKCrashErrorRef error;
  EXPECT_EQ(ZKCrashMachExceptionServer::initWithCallBack_context_error(record, &rec, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription.value_or(""), "Failed to allocate exception server's port");
  ASSERT_NE(error->underlyingError, nullptr);
  EXPECT_EQ(error->underlyingError->code, KERN_NO_SPACE);
  // The server port it made was given back.
  mach_port_t again = MACH_PORT_NULL;
  // This allocation succeeds only if the failed setup gave its first port back.
  EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &again), KERN_SUCCESS);
  taken.push_back(again);
  // Releases every filled name so later tests can allocate ports.
  for (mach_port_t p : taken) mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
}

}  // namespace
