/*
 * Runs Mach ports inside one process on a fixed table of Port entries and a fixed pool of message
 * Slots. An entry's kind goes from free to claimed in mach_port_allocate, then to receive or set,
 * and to dead name or free once its receive right is given up. Rights are counters under each
 * port's spin lock. send checks the rights and consumes them, copies the message into a Slot,
 * rewrites its header into received form and queues the slot index on the destination. receive
 * takes from the port, or scans every member of a set, and sleeps on the futex word seq between
 * tries; kernel-made notifications take the same queue through post.
 */
#include "platform/mach/zk_mach_port.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/mach/zk_spinlock.h"

// Copied into the NDR field of every no-senders notification.
const NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};

namespace {

// Size of the name table: names run from kZkPortNameBase up to kZkPortNameBase + 511.
constexpr unsigned kPortCount = 512;
// Ring capacity per port; when 16 messages are queued, send answers MACH_SEND_NO_BUFFER and post
// drops the message.
constexpr unsigned kQueueLength = 16;
// All ports share these 64 slots, so at most 64 messages are queued in the whole process.
constexpr unsigned kSlotCount = 64;

// kClaimed marks an entry that mach_port_allocate has won but not yet filled in; port_for treats
// it, like kFree, as no port.
enum Kind : int { kFree = 0, kClaimed = 1, kReceive = 2, kSet = 3, kDeadName = 4 };

struct Port {
  std::atomic<int> kind{kFree};
  OSSpinLock lock = OS_SPINLOCK_INIT;
  // Whether the name still holds the receive right; send and post re-check it under the lock
  // before queuing.
  bool receive = false;
  uint32_t send_refs = 0;
  uint32_t send_once = 0;
  // Make-send count, compared against ns_sync before a no-senders notification fires.
  uint32_t mscount = 0;
  // Name of the set holding this port; 0 when it is in none.
  std::atomic<uint32_t> member_of{0};
  mach_port_t ns_notify = 0;
  uint32_t ns_sync = 0;
  // Slot indices into g_slots, as a ring of count entries starting at head; 16 bits hold any of
  // the 64 indices.
  uint16_t queue[kQueueLength];
  uint32_t head = 0, count = 0;
  std::atomic<int> seq{0};  // futex word, bumped on every change a receiver waits for
  // Thread id of the last thread that received on this port or scanned it as a set member.
  std::atomic<int> receiver{0};
};

struct Slot {
  // Claimed by compare-exchange in take_slot, so two senders never get the same slot.
  std::atomic<int> used{0};
  mach_msg_size_t size = 0;
  alignas(8) uint8_t data[kZkMachMaxMessage];
};

Port g_ports[kPortCount];
Slot g_slots[kSlotCount];

// Maps a name to its entry only when it is in range and its kind is receive, set or dead name. For
// example, kZkPortNameBase + 3 gives g_ports[3], and MACH_PORT_NULL falls below the base and gives
// nullptr.
Port* port_for(mach_port_name_t name) {
  if (name < kZkPortNameBase || name >= kZkPortNameBase + kPortCount) return nullptr;
  Port* p = &g_ports[name - kZkPortNameBase];
  int k = p->kind.load();
  return (k == kReceive || k == kSet || k == kDeadName) ? p : nullptr;
}

mach_port_name_t name_of(const Port* p) { return kZkPortNameBase + static_cast<uint32_t>(p - g_ports); }

// Increments before waking all waiters. A receiver that loaded the old value before checking its
// queue finds the futex value changed and returns at once, so a wake between its check and its
// wait is not lost.
void bump(std::atomic<int>* word) {
  word->fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Linear scan for the first free slot; nullptr when all 64 are taken.
Slot* take_slot() {
  for (Slot& s : g_slots) {
    int expected = 0;
    if (s.used.compare_exchange_strong(expected, 1)) return &s;
  }
  return nullptr;
}
void free_slot(Slot* s) { s->used.store(0); }

int self_tid() { return static_cast<int>(syscall(SYS_gettid)); }

// A receiver on a set sleeps on the set's seq, not on the members' seq, so both are bumped.
void wake_port(Port* p) {
  bump(&p->seq);
  if (Port* set = port_for(p->member_of.load())) bump(&set->seq);
}

// Queues a received-form message. The destination's lock is held.
bool enqueue_locked(Port* p, Slot* slot) {
  if (p->count == kQueueLength) return false;
  // Example: head 14, count 3 gives ring index (14 + 3) % 16 = 1.
  p->queue[(p->head + p->count) % kQueueLength] = static_cast<uint16_t>(slot - g_slots);
  ++p->count;
  return true;
}

void destroy_message(Slot* slot);

// Posts a kernel-made message to a port with a receive right; dropped when
// the port is gone or full.
void post(mach_port_name_t dest, const void* bytes, mach_msg_size_t size) {
  Port* p = port_for(dest);
  if (p == nullptr) return;
  Slot* slot = take_slot();
  if (slot == nullptr) return;
  std::memcpy(slot->data, bytes, size);
  slot->size = size;
  OSSpinLockLock(&p->lock);
  // receive is re-checked under the lock because destroy_receive may have cleared it after
  // port_for succeeded.
  bool queued = p->receive && enqueue_locked(p, slot);
  OSSpinLockUnlock(&p->lock);
  // The slot goes back to the pool and the notification is lost, with no error reported to anyone.
  if (!queued) {
    free_slot(slot);
    return;
  }
  wake_port(p);
}

// The port lost its last send right: a no-senders request fires once.
void maybe_no_senders_locked(Port* p, mach_port_t* notify_out, uint32_t* count_out) {
  *notify_out = 0;
  // Fires only when no send refs remain, a request is pending and mscount has reached ns_sync.
  // Clearing ns_notify makes it one-shot. Example: with ns_sync 2 and mscount 1, nothing is sent
  // even at zero refs.
  if (p->send_refs == 0 && p->ns_notify != 0 && p->mscount >= p->ns_sync) {
    *notify_out = p->ns_notify;
    *count_out = p->mscount;
    p->ns_notify = 0;
  }
}

// The notification carries no reply port, so destroy_message frees nothing extra if it is never
// received.
void send_no_senders(mach_port_t notify, mach_port_name_t about, uint32_t mscount) {
  (void)about;
  mach_no_senders_notification_t n;
  std::memset(&n, 0, sizeof(n));
  n.not_header.msgh_bits = 0;
  n.not_header.msgh_size = sizeof(n);
  n.not_header.msgh_local_port = notify;
  n.not_header.msgh_id = MACH_NOTIFY_NO_SENDERS;
  n.NDR = NDR_record;
  n.not_count = mscount;
  if (Port* np = port_for(notify)) {
    OSSpinLockLock(&np->lock);
    // Delivering consumes the send-once right that the request took on notify in
    // mach_port_request_notification.
    if (np->send_once > 0) --np->send_once;
    OSSpinLockUnlock(&np->lock);
  }
  post(notify, &n, sizeof(n));
}

// Tells the port that a send-once right to it died unused, and removes that right from its count.
void send_once_notification(mach_port_name_t port) {
  mach_msg_header_t h;
  std::memset(&h, 0, sizeof(h));
  h.msgh_size = sizeof(h);
  h.msgh_local_port = port;
  h.msgh_id = MACH_NOTIFY_SEND_ONCE;
  if (Port* p = port_for(port)) {
    OSSpinLockLock(&p->lock);
    if (p->send_once > 0) --p->send_once;
    OSSpinLockUnlock(&p->lock);
  }
  post(port, &h, sizeof(h));
}

// Removes n user refs, or fails with KERN_INVALID_RIGHT and changes nothing when fewer are held.
// The notification goes out only after the unlock, because send_no_senders takes other ports'
// locks.
kern_return_t drop_send(Port* p, uint32_t n) {
  mach_port_t notify;
  uint32_t mscount = 0;
  OSSpinLockLock(&p->lock);
  if (p->send_refs < n) {
    OSSpinLockUnlock(&p->lock);
    return KERN_INVALID_RIGHT;
  }
  p->send_refs -= n;
  maybe_no_senders_locked(p, &notify, &mscount);
  // A dead name with no rights left goes back to the free pool.
  bool gone = p->send_refs == 0 && !p->receive && p->send_once == 0;
  OSSpinLockUnlock(&p->lock);
  if (notify != 0) send_no_senders(notify, name_of(p), mscount);
  if (gone && p->kind.load() == kDeadName) p->kind.store(kFree);
  return KERN_SUCCESS;
}

// A message never received: the reply right it carries goes away; a
// send-once right tells its port so.
void destroy_message(Slot* slot) {
  // The reply fields are read before free_slot, because once the slot is freed another sender may
  // overwrite its data.
  auto* h = reinterpret_cast<mach_msg_header_t*>(slot->data);
  mach_port_t reply = h->msgh_remote_port;
  mach_msg_type_name_t type = MACH_MSGH_BITS_REMOTE(h->msgh_bits);
  free_slot(slot);
  if (reply == 0) return;
  if (type == MACH_MSG_TYPE_PORT_SEND_ONCE)
    send_once_notification(reply);
  else if (type == MACH_MSG_TYPE_PORT_SEND)
    if (Port* p = port_for(reply)) drop_send(p, 1);
}

// Gives up the receive right: queued messages are destroyed, the name
// leaves its set, and it becomes free or a dead name.
void destroy_receive(Port* p) {
  // No more than kQueueLength messages can be queued, so this array holds them all.
  Slot* drop[kQueueLength];
  unsigned n = 0;
  OSSpinLockLock(&p->lock);
  p->receive = false;
  // The queue is drained under the lock, but messages are destroyed only after the unlock, because
  // destroy_message may take this same port's lock through its reply right.
  while (p->count > 0) {
    drop[n++] = &g_slots[p->queue[p->head]];
    p->head = (p->head + 1) % kQueueLength;
    --p->count;
  }
  p->ns_notify = 0;
  bool free_now = p->send_refs == 0 && p->send_once == 0;
  OSSpinLockUnlock(&p->lock);
  // Clearing member_of makes set scans skip the port. Storing kind and then bumping wakes waiting
  // receivers, which then return MACH_RCV_PORT_DIED.
  p->member_of.store(0);
  p->kind.store(free_now ? kFree : kDeadName);
  bump(&p->seq);
  for (unsigned i = 0; i < n; ++i) destroy_message(drop[i]);
}

// Takes the first queued message of a port. too_large: the message's size
// when it does not fit rcv_size (the message is then left or destroyed).
Slot* dequeue(Port* p, mach_msg_size_t rcv_size, bool large, mach_msg_size_t* too_large) {
  OSSpinLockLock(&p->lock);
  if (p->count == 0) {
    OSSpinLockUnlock(&p->lock);
    return nullptr;
  }
  Slot* slot = &g_slots[p->queue[p->head]];
  if (slot->size > rcv_size) {
    *too_large = slot->size;
    if (large) {
      OSSpinLockUnlock(&p->lock);
      return nullptr;
    }
  }
  p->head = (p->head + 1) % kQueueLength;
  --p->count;
  OSSpinLockUnlock(&p->lock);
  return slot;
}

// Example: 2500 ms gives 2 s and 500000000 ns.
timespec* relative(mach_msg_timeout_t ms, timespec* ts) {
  ts->tv_sec = ms / 1000;
  ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return ts;
}

// A monotonic clock, so changes to wall-clock time do not move receive deadlines.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Accepts only a size that is a multiple of 4, at least one header, and no more than a slot; for
// example, 26 gives MACH_SEND_MSG_TOO_SMALL. Rights are checked in two locked phases before
// queuing. A moved destination right is consumed only after queuing succeeds.
mach_msg_return_t send(mach_msg_header_t* msg, mach_msg_size_t size) {
  if (size < sizeof(mach_msg_header_t) || (size & 3) != 0) return MACH_SEND_MSG_TOO_SMALL;
  if (size > kZkMachMaxMessage) return MACH_SEND_TOO_LARGE;
  mach_msg_type_name_t dest_type = MACH_MSGH_BITS_REMOTE(msg->msgh_bits);
  mach_msg_type_name_t reply_type = MACH_MSGH_BITS_LOCAL(msg->msgh_bits);
  Port* dest = port_for(msg->msgh_remote_port);
  if (dest == nullptr || dest->kind.load() != kReceive) return MACH_SEND_INVALID_DEST;
  Port* reply = nullptr;
  if (msg->msgh_local_port != MACH_PORT_NULL) {
    reply = port_for(msg->msgh_local_port);
    // A set cannot be a reply port; a dead name passes port_for and is judged below by its
    // counters.
    if (reply == nullptr || reply->kind.load() == kSet) return MACH_SEND_INVALID_REPLY;
  }

  // The destination right: checked, and consumed when moved.
  OSSpinLockLock(&dest->lock);
  bool ok = dest->receive;
  switch (dest_type) {
    case MACH_MSG_TYPE_COPY_SEND:
    case MACH_MSG_TYPE_MOVE_SEND: ok = ok && dest->send_refs > 0; break;
    case MACH_MSG_TYPE_MOVE_SEND_ONCE: ok = ok && dest->send_once > 0; break;
    case MACH_MSG_TYPE_MAKE_SEND:
    // Making a right needs only the receive right checked above, and adds nothing to the
    // destination's counters.
    case MACH_MSG_TYPE_MAKE_SEND_ONCE: break;
    default: ok = false;
  }
  OSSpinLockUnlock(&dest->lock);
  if (!ok) return MACH_SEND_INVALID_DEST;

  // The reply right the message carries, in its received form.
  mach_msg_type_name_t carried = 0;
  if (reply != nullptr) {
    OSSpinLockLock(&reply->lock);
    switch (reply_type) {
      case MACH_MSG_TYPE_MAKE_SEND_ONCE:
        ok = reply->receive;
        if (ok) ++reply->send_once;
        carried = MACH_MSG_TYPE_PORT_SEND_ONCE;
        break;
      case MACH_MSG_TYPE_MAKE_SEND:
        ok = reply->receive;
        if (ok) ++reply->send_refs, ++reply->mscount;
        carried = MACH_MSG_TYPE_PORT_SEND;
        break;
      case MACH_MSG_TYPE_COPY_SEND:
        ok = reply->send_refs > 0;
        if (ok) ++reply->send_refs;
        carried = MACH_MSG_TYPE_PORT_SEND;
        break;
      // Moves only check the right, because it travels with the message and the counters stay the
      // same; make and copy add the right that the receiver will own.
      case MACH_MSG_TYPE_MOVE_SEND:
        ok = reply->send_refs > 0;
        carried = MACH_MSG_TYPE_PORT_SEND;
        break;
      case MACH_MSG_TYPE_MOVE_SEND_ONCE:
        ok = reply->send_once > 0;
        carried = MACH_MSG_TYPE_PORT_SEND_ONCE;
        break;
      default: ok = false;
    }
    OSSpinLockUnlock(&reply->lock);
    if (!ok) return MACH_SEND_INVALID_REPLY;
  }

  Slot* slot = take_slot();
  if (slot == nullptr) return MACH_SEND_NO_BUFFER;
  std::memcpy(slot->data, msg, size);
  slot->size = size;
  auto* h = reinterpret_cast<mach_msg_header_t*>(slot->data);
  h->msgh_size = size;
  // The received form swaps the ports: remote becomes the reply name and local becomes the
  // destination. Names are unchanged because every right lives in this one task.
  h->msgh_remote_port = reply != nullptr ? msg->msgh_local_port : MACH_PORT_NULL;
  h->msgh_local_port = msg->msgh_remote_port;
  mach_msg_type_name_t dest_carried =
      (dest_type == MACH_MSG_TYPE_MOVE_SEND_ONCE || dest_type == MACH_MSG_TYPE_MAKE_SEND_ONCE)
          ? MACH_MSG_TYPE_PORT_SEND_ONCE
          : MACH_MSG_TYPE_PORT_SEND;
  // Only the complex bit of the sender's bits survives. Example: reply MAKE_SEND_ONCE and
  // destination COPY_SEND give MACH_MSGH_BITS(PORT_SEND_ONCE, PORT_SEND).
  h->msgh_bits = (msg->msgh_bits & MACH_MSGH_BITS_COMPLEX) | MACH_MSGH_BITS(carried, dest_carried);

  OSSpinLockLock(&dest->lock);
  bool queued = dest->receive && enqueue_locked(dest, slot);
  OSSpinLockUnlock(&dest->lock);
  if (!queued) {
    // The reply right goes back to how it was.
    h->msgh_bits = MACH_MSGH_BITS(carried, 0);
    destroy_message(slot);
    return MACH_SEND_NO_BUFFER;
  }
  // drop_send may fire a no-senders notification to the destination's requester.
  if (dest_type == MACH_MSG_TYPE_MOVE_SEND) drop_send(dest, 1);
  if (dest_type == MACH_MSG_TYPE_MOVE_SEND_ONCE) {
    OSSpinLockLock(&dest->lock);
    --dest->send_once;
    OSSpinLockUnlock(&dest->lock);
  }
  wake_port(dest);
  return MACH_MSG_SUCCESS;
}

// For a set, all 512 entries are scanned in table order, so members with lower names are served
// first. seq is loaded before the queues are examined, so a message queued after the check changes
// seq and makes the futex wait return at once.
mach_msg_return_t receive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcv_size,
                          mach_port_name_t rcv_name, mach_msg_timeout_t timeout) {
  Port* on = port_for(rcv_name);
  if (on == nullptr || !(on->kind.load() == kSet || (on->kind.load() == kReceive && on->receive)))
    return MACH_RCV_INVALID_NAME;
  const bool is_set = on->kind.load() == kSet;
  const bool large = (option & MACH_RCV_LARGE) != 0;
  // -1 means wait forever. MACH_RCV_TIMEOUT with timeout 0 makes the deadline now, so an empty
  // queue returns MACH_RCV_TIMED_OUT without sleeping.
  const int64_t deadline = (option & MACH_RCV_TIMEOUT) ? now_ms() + timeout : -1;
  on->receiver.store(self_tid());
  for (;;) {
    int seq = on->seq.load();
    if (on->kind.load() == kFree || on->kind.load() == kDeadName) return MACH_RCV_PORT_DIED;
    Slot* slot = nullptr;
    mach_msg_size_t too_large = 0;
    if (is_set) {
      for (Port& p : g_ports) {
        if (p.member_of.load() != rcv_name || p.kind.load() != kReceive) continue;
        p.receiver.store(self_tid());
        slot = dequeue(&p, rcv_size, large, &too_large);
        // too_large starts at zero, so the first oversized member stops the scan.
        if (slot != nullptr || too_large != 0) break;
      }
    } else {
      slot = dequeue(on, rcv_size, large, &too_large);
    }
    if (too_large != 0) {
      if (slot != nullptr) destroy_message(slot);
      // msgh_size reports the size the message needs, for example 200 when rcv_size was 100.
      msg->msgh_size = too_large;
      return MACH_RCV_TOO_LARGE;
    }
    if (slot != nullptr) {
      std::memcpy(msg, slot->data, slot->size);
      free_slot(slot);
      return MACH_MSG_SUCCESS;
    }
    timespec ts;
    timespec* wait = nullptr;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      if (left <= 0) return MACH_RCV_TIMED_OUT;
      wait = relative(static_cast<mach_msg_timeout_t>(left), &ts);
    }
    // Wakeups, interruptions and timeouts all loop back to recheck, and the time left is
    // recomputed on every pass.
    syscall(SYS_futex, reinterpret_cast<int*>(&on->seq), FUTEX_WAIT_PRIVATE, seq, wait, nullptr, 0);
  }
}

}  // namespace

// The first free entry is claimed by compare-exchange to kClaimed, so two threads cannot both take
// it. Its fields are reset while it is claimed, and the final kind store publishes it. Returns
// KERN_NO_SPACE when all 512 entries are in use.
kern_return_t mach_port_allocate(task_t task, mach_port_right_t right, mach_port_name_t* name) {
  if (task != mach_task_self() || name == nullptr) return KERN_INVALID_ARGUMENT;
  if (right != MACH_PORT_RIGHT_RECEIVE && right != MACH_PORT_RIGHT_PORT_SET) return KERN_INVALID_VALUE;
  for (Port& p : g_ports) {
    int expected = kFree;
    if (!p.kind.compare_exchange_strong(expected, kClaimed)) continue;
    p.lock = OS_SPINLOCK_INIT;
    p.receive = right == MACH_PORT_RIGHT_RECEIVE;
    p.send_refs = p.send_once = p.mscount = 0;
    p.member_of.store(0);
    p.ns_notify = 0;
    p.ns_sync = 0;
    p.head = p.count = 0;
    p.receiver.store(0);
    p.kind.store(right == MACH_PORT_RIGHT_RECEIVE ? kReceive : kSet);
    *name = name_of(&p);
    return KERN_SUCCESS;
  }
  return KERN_NO_SPACE;
}

kern_return_t mach_port_insert_right(task_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t poly_type) {
  // A right may be inserted only under its own name.
  if (task != mach_task_self() || name != poly) return KERN_INVALID_VALUE;
  Port* p = port_for(name);
  if (p == nullptr || p->kind.load() == kSet) return KERN_INVALID_NAME;
  kern_return_t kr = KERN_SUCCESS;
  OSSpinLockLock(&p->lock);
  switch (poly_type) {
    case MACH_MSG_TYPE_MAKE_SEND:
      if (p->receive) ++p->send_refs, ++p->mscount; else kr = KERN_INVALID_RIGHT;
      break;
    case MACH_MSG_TYPE_MAKE_SEND_ONCE:
      if (p->receive) ++p->send_once; else kr = KERN_INVALID_RIGHT;
      break;
    case MACH_MSG_TYPE_COPY_SEND:
      if (p->send_refs > 0) ++p->send_refs; else kr = KERN_INVALID_RIGHT;
      break;
    default: kr = KERN_INVALID_VALUE;
  }
  OSSpinLockUnlock(&p->lock);
  return kr;
}

// member_of holds a single name, so moving a port replaces its old set. The bump makes the set's
// receivers rescan, since the member may already hold messages.
kern_return_t mach_port_move_member(task_t task, mach_port_name_t member, mach_port_name_t after) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  Port* p = port_for(member);
  if (p == nullptr || p->kind.load() != kReceive || !p->receive) return KERN_INVALID_RIGHT;
  if (after != MACH_PORT_NULL) {
    Port* set = port_for(after);
    if (set == nullptr || set->kind.load() != kSet) return KERN_INVALID_RIGHT;
  }
  p->member_of.store(after);
  if (Port* set = port_for(after)) bump(&set->seq);
  return KERN_SUCCESS;
}

// Takes a send-once right on notify before installing the request. A replaced notify name is
// returned in previous, and its send-once right stays counted.
kern_return_t mach_port_request_notification(task_t task, mach_port_name_t name, mach_msg_id_t variant,
                                             mach_port_mscount_t sync, mach_port_t notify,
                                             mach_msg_type_name_t notify_type, mach_port_t* previous) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  if (variant != MACH_NOTIFY_NO_SENDERS) return KERN_INVALID_VALUE;
  Port* p = port_for(name);
  if (p == nullptr || p->kind.load() != kReceive || !p->receive) return KERN_INVALID_RIGHT;
  Port* n = notify != MACH_PORT_NULL ? port_for(notify) : nullptr;
  if (notify != MACH_PORT_NULL && (n == nullptr || notify_type != MACH_MSG_TYPE_MAKE_SEND_ONCE || !n->receive))
    return KERN_INVALID_CAPABILITY;
  if (n != nullptr) {
    OSSpinLockLock(&n->lock);
    ++n->send_once;
    OSSpinLockUnlock(&n->lock);
  }
  // fire stays 0 unless a notify port was given, sync is positive and the port qualifies right
  // now.
  mach_port_t fire = 0;
  uint32_t mscount = 0;
  OSSpinLockLock(&p->lock);
  if (previous != nullptr) *previous = p->ns_notify;
  p->ns_notify = notify;
  p->ns_sync = sync;
  // Already without senders past the sync point: the notification is due now.
  if (notify != MACH_PORT_NULL && p->mscount >= sync && sync > 0) maybe_no_senders_locked(p, &fire, &mscount);
  OSSpinLockUnlock(&p->lock);
  if (fire != 0) send_no_senders(fire, name, mscount);
  return KERN_SUCCESS;
}

// Copies a snapshot of the counters under the port's lock.
bool zk_mach_port_status(mach_port_name_t name, zk_port_status* out) {
  Port* p = port_for(name);
  if (p == nullptr) return false;
  OSSpinLockLock(&p->lock);
  out->send_refs = p->send_refs;
  out->send_once = p->send_once;
  out->receive = p->receive;
  out->port_set = p->kind.load() == kSet;
  out->queued = p->count;
  out->mscount = p->mscount;
  OSSpinLockUnlock(&p->lock);
  return true;
}

// A failed send skips the receive and returns the send error; the last argument is ignored.
mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t) {
  if (msg == nullptr) return MACH_RCV_INVALID_ARGUMENTS;
  if (option & MACH_SEND_MSG) {
    mach_msg_return_t mr = send(msg, send_size);
    if (mr != MACH_MSG_SUCCESS) return mr;
  }
  if (option & MACH_RCV_MSG) return receive(msg, option, rcv_size, rcv_name, timeout);
  return MACH_MSG_SUCCESS;
}

// A range test only, so it is also true for free names.
bool zk_mach_port_owns_name(mach_port_name_t name) {
  return name >= kZkPortNameBase && name < kZkPortNameBase + kPortCount;
}

// For send, a delta of zero or more only adds to refs the name already has, and a negative delta
// goes through drop_send. Receive and port-set rights accept only 0 and -1.
kern_return_t zk_mach_port_mod_refs(mach_port_name_t name, mach_port_right_t right, mach_port_delta_t delta) {
  Port* p = port_for(name);
  if (p == nullptr) return KERN_INVALID_NAME;
  switch (right) {
    case MACH_PORT_RIGHT_SEND:
      if (p->kind.load() == kSet) return KERN_INVALID_RIGHT;
      if (delta >= 0) {
        OSSpinLockLock(&p->lock);
        kern_return_t kr = KERN_SUCCESS;
        if (p->send_refs == 0) kr = KERN_INVALID_RIGHT; else p->send_refs += static_cast<uint32_t>(delta);
        OSSpinLockUnlock(&p->lock);
        return kr;
      }
      return drop_send(p, static_cast<uint32_t>(-delta));
    case MACH_PORT_RIGHT_RECEIVE:
      if (p->kind.load() != kReceive || !p->receive) return KERN_INVALID_RIGHT;
      if (delta == 0) return KERN_SUCCESS;
      if (delta != -1) return KERN_INVALID_VALUE;
      destroy_receive(p);
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_PORT_SET:
      if (p->kind.load() != kSet) return KERN_INVALID_RIGHT;
      if (delta == 0) return KERN_SUCCESS;
      if (delta != -1) return KERN_INVALID_VALUE;
      // Members are detached before the set is freed; the bump wakes set receivers, which then
      // return MACH_RCV_PORT_DIED.
      for (Port& m : g_ports)
        if (m.member_of.load() == name) m.member_of.store(0);
      p->kind.store(kFree);
      bump(&p->seq);
      return KERN_SUCCESS;
    case MACH_PORT_RIGHT_SEND_ONCE: {
      if (delta >= 0) return delta == 0 ? KERN_SUCCESS : KERN_INVALID_VALUE;
      OSSpinLockLock(&p->lock);
      // Example: with send_once 1 and delta -2, the answer is KERN_INVALID_RIGHT and the count
      // stays unchanged.
      kern_return_t kr = p->send_once >= static_cast<uint32_t>(-delta) ? KERN_SUCCESS : KERN_INVALID_RIGHT;
      if (kr == KERN_SUCCESS) p->send_once -= static_cast<uint32_t>(-delta);
      OSSpinLockUnlock(&p->lock);
      return kr;
    }
    case MACH_PORT_RIGHT_DEAD_NAME:
      if (p->kind.load() != kDeadName) return KERN_INVALID_RIGHT;
      p->kind.store(kFree);
      return KERN_SUCCESS;
    default:
      return KERN_INVALID_VALUE;
  }
}

// A set's receiver is preferred when it is set, because receiving on a set records the thread on
// the set; otherwise the port's own receiver is returned.
int zk_mach_port_last_receiver(mach_port_name_t name) {
  Port* p = port_for(name);
  if (p == nullptr) return 0;
  if (Port* set = port_for(p->member_of.load())) {
    int tid = set->receiver.load();
    if (tid != 0) return tid;
  }
  return p->receiver.load();
}
