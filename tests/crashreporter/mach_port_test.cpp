// The in-process Mach ports: messages, rights and notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "mach_test_support.h"

namespace {

using namespace zkmach_test;

// Builds a header-only message of the given declared size in a buffer padded to at least a header
// and filled with 0xab. The size is sent as given, so sizes below the header (20 here) can reach
// mach_msg.
mach_msg_return_t send_plain(mach_port_t dest, size_t size, mach_msg_id_t id) {
  std::vector<uint8_t> m(std::max<size_t>(size, sizeof(mach_msg_header_t)), 0xab);
  mach_msg_header_t h = {MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), static_cast<mach_msg_size_t>(size), dest, 0, 0,
                         id};
  std::memcpy(m.data(), &h, sizeof(h));
  return mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, static_cast<mach_msg_size_t>(size),
                  0, 0, 0, 0);
}

TEST(MachPorts, TooLargeMessagesStayQueuedOnlyUnderRcvLarge) {
  mach_port_t p = make_port();
  ASSERT_EQ(send_plain(p, 600, 1), MACH_MSG_SUCCESS);
  std::vector<uint8_t> buf(4096);
  auto* h = reinterpret_cast<mach_msg_header_t*>(buf.data());
  // With MACH_RCV_LARGE, a 600-byte message into a 100-byte buffer fails with MACH_RCV_TOO_LARGE.
  // The message stays queued, and msgh_size reports the 600 bytes needed.
  EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0, 100, p, 100, 0), MACH_RCV_TOO_LARGE);
  EXPECT_EQ(h->msgh_size, 600u);
  ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 4096, p, 100, 0), MACH_MSG_SUCCESS);
  EXPECT_EQ(h->msgh_id, 1);
  EXPECT_EQ(h->msgh_local_port, p);
  EXPECT_EQ(buf[599], 0xab);

  ASSERT_EQ(send_plain(p, 600, 2), MACH_MSG_SUCCESS);
  // Without MACH_RCV_LARGE the oversized message is discarded. The next receive, even with a large
  // enough buffer, times out.
  EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 100, p, 100, 0), MACH_RCV_TOO_LARGE);
  EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 4096, p, 50, 0), MACH_RCV_TIMED_OUT);
  EXPECT_EQ(send_plain(p, 20, 3), MACH_SEND_MSG_TOO_SMALL);
  EXPECT_EQ(send_plain(p, kZkMachMaxMessage + 4, 3), MACH_SEND_TOO_LARGE);
  destroy_port(p);
  // Once the port is destroyed, its name no longer denotes a valid destination.
  EXPECT_EQ(send_plain(p, 24, 4), MACH_SEND_INVALID_DEST);
}

TEST(MachPorts, NoSendersIsSentOnceWhenTheLastSendRightGoes) {
  mach_port_t p = MACH_PORT_NULL, n = MACH_PORT_NULL, previous = 0;
  ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p), KERN_SUCCESS);
  ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &n), KERN_SUCCESS);
  // The sync value 1 means the notification is due once no send rights remain after at least one
  // has been made. It is delivered as a send-once right to n.
  ASSERT_EQ(mach_port_request_notification(mach_task_self(), p, MACH_NOTIFY_NO_SENDERS, 1, n,
                                           MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous),
            KERN_SUCCESS);
  zk_port_status st;
  ASSERT_TRUE(zk_mach_port_status(n, &st));
  EXPECT_EQ(st.queued, 0u);  // no send right was ever made: not due yet
  ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
  ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
  ASSERT_EQ(mach_port_deallocate(mach_task_self(), p), KERN_SUCCESS);
  ASSERT_TRUE(zk_mach_port_status(n, &st));
  EXPECT_EQ(st.queued, 0u);
  ASSERT_EQ(mach_port_deallocate(mach_task_self(), p), KERN_SUCCESS);
  // Two make-sends created two user references. The second deallocate removed the last one and
  // triggered the notification, and a third deallocate has no right left to remove.
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), p), KERN_INVALID_RIGHT);

  mach_no_senders_notification_t note;
  auto* h = reinterpret_cast<mach_msg_header_t*>(&note);
  ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof(note), n, 100, 0), MACH_MSG_SUCCESS);
  EXPECT_EQ(h->msgh_id, MACH_NOTIFY_NO_SENDERS);
  EXPECT_EQ(h->msgh_local_port, n);
  // not_count reports the make-send count at the time the notification fired, 2 here.
  EXPECT_EQ(note.not_count, 2u);
  // One-shot.
  ASSERT_EQ(mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
  ASSERT_EQ(mach_port_deallocate(mach_task_self(), p), KERN_SUCCESS);
  // The request was consumed by the first firing, so making and dropping another send right sends
  // nothing.
  EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof(note), n, 50, 0), MACH_RCV_TIMED_OUT);
  mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
  mach_port_mod_refs(mach_task_self(), n, MACH_PORT_RIGHT_RECEIVE, -1);
}

TEST(MachPorts, PortSetReceivesFromItsMembers) {
  mach_port_t a = make_port(), b = make_port(), set = MACH_PORT_NULL;
  ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_PORT_SET, &set), KERN_SUCCESS);
  ASSERT_EQ(mach_port_move_member(mach_task_self(), a, set), KERN_SUCCESS);
  ASSERT_EQ(mach_port_move_member(mach_task_self(), b, set), KERN_SUCCESS);
  std::vector<uint8_t> buf(256);
  auto* h = reinterpret_cast<mach_msg_header_t*>(buf.data());
  // The send comes from another thread 30 ms later, so the receive on the set is already blocked
  // and must be woken through member b.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send_plain(b, 32, 7);
  });
  ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 256, set, 3000, 0), MACH_MSG_SUCCESS);
  later.join();
  EXPECT_EQ(h->msgh_local_port, b);
  EXPECT_EQ(h->msgh_id, 7);
  // After a receive through the set, member a also records this thread as its last receiver, not
  // only b, which delivered the message.
  EXPECT_EQ(zk_mach_port_last_receiver(a), static_cast<int>(mach_thread_self()));
  destroy_port(a);
  destroy_port(b);
  mach_port_mod_refs(mach_task_self(), set, MACH_PORT_RIGHT_PORT_SET, -1);
}

TEST(MachPorts, ClientLearnsThatTheServerPortDiedWithItsRequestQueued) {
  mach_port_t p = make_port();
  kern_return_t kr = KERN_SUCCESS;
  std::thread client([&] {
    int64_t codes[2] = {1, 2};
    kr = mach_exception_raise(p, 1, 2, EXC_BAD_ACCESS, codes, 2);
  });
  zk_port_status st{};
  // The loop polls until the client's request is queued on p. The 150000 × 2 ms cap (300 s) only
  // matters if the client hangs.
  for (int i = 0; i < 150000 && (zk_mach_port_status(p, &st), st.queued == 0); ++i)  // hung-only cap
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(st.queued, 1u);
  // Removing the receive right while the request waits unblocks the client with MIG_SERVER_DIED.
  // The deallocate afterwards releases the name the test still holds.
  mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
  client.join();
  EXPECT_EQ(kr, MIG_SERVER_DIED);
  mach_port_deallocate(mach_task_self(), p);
}

}  // namespace
