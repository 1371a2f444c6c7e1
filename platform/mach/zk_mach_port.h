// Mach ports and messages inside one process.
//
// Port names come from a fixed table (names kZkPortNameBase + index, far
// from process and thread ids). A name holds a receive right, send rights
// (a user-reference count), send-once rights, or is a port set. Messages
// are copied into a fixed pool and queued on their destination port; a
// receiver waits on a futex word of the port (or of its port set). Sending
// takes only the destination's spin lock and never allocates, so the
// exception path of a faulting thread may send. Since every right lives in
// the one task, a right carried by a message keeps its name: the receiver
// finds the reply port under the name the sender used.
#pragma once

#include <cstdint>

#include "platform/mach/zk_mach.h"

typedef uint32_t mach_msg_bits_t;
typedef uint32_t mach_msg_size_t;
typedef int32_t mach_msg_id_t;
typedef int mach_msg_option_t;
typedef kern_return_t mach_msg_return_t;
typedef uint32_t mach_msg_timeout_t;
typedef uint32_t mach_msg_type_name_t;
typedef uint32_t mach_port_mscount_t;
typedef int32_t mach_msg_msgid_t;

constexpr kern_return_t KERN_INVALID_VALUE = 18;
constexpr kern_return_t KERN_INVALID_CAPABILITY = 20;

constexpr mach_port_t MACH_PORT_DEAD = ~0u;
inline bool MACH_PORT_VALID(mach_port_t name) { return name != MACH_PORT_NULL && name != MACH_PORT_DEAD; }

constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;
constexpr mach_port_right_t MACH_PORT_RIGHT_SEND_ONCE = 2;
constexpr mach_port_right_t MACH_PORT_RIGHT_PORT_SET = 3;
constexpr mach_port_right_t MACH_PORT_RIGHT_DEAD_NAME = 4;

constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_RECEIVE = 16;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND = 17;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND_ONCE = 18;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_COPY_SEND = 19;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND = 20;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND = MACH_MSG_TYPE_MOVE_SEND;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND_ONCE = MACH_MSG_TYPE_MOVE_SEND_ONCE;

constexpr mach_msg_bits_t MACH_MSGH_BITS_COMPLEX = 0x80000000u;
constexpr mach_msg_bits_t MACH_MSGH_BITS(mach_msg_type_name_t remote, mach_msg_type_name_t local) {
  return remote | (local << 8);
}
constexpr mach_msg_type_name_t MACH_MSGH_BITS_REMOTE(mach_msg_bits_t bits) { return bits & 0x1f; }
constexpr mach_msg_type_name_t MACH_MSGH_BITS_LOCAL(mach_msg_bits_t bits) { return (bits >> 8) & 0x1f; }

constexpr mach_msg_option_t MACH_MSG_OPTION_NONE = 0;
constexpr mach_msg_option_t MACH_SEND_MSG = 0x1;
constexpr mach_msg_option_t MACH_RCV_MSG = 0x2;
constexpr mach_msg_option_t MACH_RCV_LARGE = 0x4;
constexpr mach_msg_option_t MACH_SEND_TIMEOUT = 0x10;
constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x100;
constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;

constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
constexpr mach_msg_return_t MACH_SEND_INVALID_REPLY = 0x10000009;
constexpr mach_msg_return_t MACH_SEND_MSG_TOO_SMALL = 0x10000008;
constexpr mach_msg_return_t MACH_SEND_NO_BUFFER = 0x1000000d;
constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000e;
constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;
constexpr mach_msg_return_t MACH_RCV_INVALID_ARGUMENTS = 0x10004013;

// Notification ids.
constexpr mach_msg_id_t MACH_NOTIFY_NO_SENDERS = 70;
constexpr mach_msg_id_t MACH_NOTIFY_SEND_ONCE = 71;

struct mach_msg_header_t {
  mach_msg_bits_t msgh_bits;
  mach_msg_size_t msgh_size;
  mach_port_t msgh_remote_port;
  mach_port_t msgh_local_port;
  mach_port_name_t msgh_voucher_port;
  mach_msg_id_t msgh_id;
};
static_assert(sizeof(mach_msg_header_t) == 24);

struct NDR_record_t {
  uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
};
static_assert(sizeof(NDR_record_t) == 8);
extern const NDR_record_t NDR_record;

// A port right carried in a complex message's body (12 bytes).
#pragma pack(push, 4)
struct mach_msg_port_descriptor_t {
  mach_port_t name;
  uint32_t pad1;
  uint32_t pad2 : 16;
  uint32_t disposition : 8;
  uint32_t type : 8;
};
#pragma pack(pop)
static_assert(sizeof(mach_msg_port_descriptor_t) == 12);
constexpr uint32_t MACH_MSG_PORT_DESCRIPTOR = 0;

// The no-senders notification as received: header, NDR, make-send count.
#pragma pack(push, 4)
struct mach_no_senders_notification_t {
  mach_msg_header_t not_header;
  NDR_record_t NDR;
  mach_port_mscount_t not_count;
};
#pragma pack(pop)
static_assert(sizeof(mach_no_senders_notification_t) == 36);

// The largest message the pool holds.
constexpr mach_msg_size_t kZkMachMaxMessage = 16384;
constexpr mach_port_t kZkPortNameBase = 0x20000000u;

kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name);
// Only MAKE_SEND (needs the receive right), COPY_SEND and MAKE_SEND_ONCE,
// with poly the same name.
kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t poly_type);
// Moves a receive right into a port set (set MACH_PORT_NULL: out of any).
kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after);
// MACH_NOTIFY_NO_SENDERS only: the notification goes to notify (which the
// request holds as a send-once right) once the port has no send rights
// and its make-send count has reached sync.
kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name, mach_msg_id_t variant,
                                             mach_port_mscount_t sync, mach_port_t notify,
                                             mach_msg_type_name_t notify_type, mach_port_t* previous);
// Rights a name holds: send user references, send-once rights, whether it
// holds the receive right, and the messages queued. False for a free name.
struct zk_port_status {
  uint32_t send_refs;
  uint32_t send_once;
  bool receive;
  bool port_set;
  uint32_t queued;
  uint32_t mscount;
};
bool zk_mach_port_status(mach_port_name_t name, zk_port_status* out);

// Sends (MACH_SEND_MSG) and then receives (MACH_RCV_MSG) on rcv_name, a
// port holding the receive right or a port set. A message longer than
// rcv_size stays queued under MACH_RCV_LARGE (its size in msgh_size) and is
// destroyed without it; both answer MACH_RCV_TOO_LARGE.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);

// Hooks of the task's name space for mach_port_mod_refs and
// mach_port_deallocate.
bool zk_mach_port_owns_name(mach_port_name_t name);
kern_return_t zk_mach_port_mod_refs(mach_port_name_t name, mach_port_right_t right, mach_port_delta_t delta);

// The thread that last received on a port (or on the set holding it); 0
// when none did.
int zk_mach_port_last_receiver(mach_port_name_t name);
