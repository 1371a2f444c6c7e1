/*
 * Keeps per-task and per-thread exception-port tables and turns fault signals into Mach exception
 * messages sent within the process. Swap and set calls rewrite a table under its spinlock, bumping
 * a sequence count before and after the write, and the first registration of a valid port installs
 * the fault-signal actions. On a fault, the signal action maps the signal to an exception, parks
 * the thread's registers in a waiter slot, reads the thread's table and then the task's without
 * locking, and sends one request per registration through raise_exception until a handler answers
 * KERN_SUCCESS. An unhandled fault puts back the earlier action and raises the signal again.
 */
#include "platform/mach/zk_mach_exc.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/mach/zk_spinlock.h"
#include "platform/mach/zk_thread.h"

namespace {

// One registration per exception type. Fields are atomics so that the
// fault path may read them while a swap writes; a sequence count tells a
// reader that it saw a half-written table.
struct Entry {
  // Port 0 means no registration for this type; a valid port stored here holds one send reference
  // taken by swap_ports.
  std::atomic<mach_port_t> port{0};
  std::atomic<int> behavior{0};
  std::atomic<int> flavor{0};
};

struct Table {
  // 0 marks a free thread slot; otherwise the kernel thread id that owns it.
  std::atomic<int> tid{0};  // threads' tables only
  // Odd while swap_ports is rewriting entries, so read_entry can spot a torn read without taking
  // the lock.
  std::atomic<uint32_t> seq{0};
  // Serializes swaps with each other and with get_ports; the fault path never takes it.
  OSSpinLock lock = OS_SPINLOCK_INIT;
  // Indexed by exception type; slot 0 is never written, since every loop starts at type 1 and
  // swap_ports rejects bit 0.
  Entry entries[EXC_TYPES_COUNT];
};

// Once all 64 slots are claimed, thread_swap_exception_ports answers KERN_RESOURCE_SHORTAGE for
// any further thread.
constexpr unsigned kThreadTables = 64;
Table g_task;
Table g_threads[kThreadTables];

// A slot for a thread with an exception out: tid is 0 when free, -1 while claimed and being
// filled, and the thread id once context holds its fault registers.
struct Waiter {
  std::atomic<int> tid{0};
  zk_mcontext64 context;
};
// At most 32 faults can be out at once; a further fault finds no slot and takes the signal road.
constexpr unsigned kWaiters = 32;
Waiter g_waiters[kWaiters];

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// Indexed directly by signal number, so it has room for numbers up to 64.
struct sigaction g_previous[65];
std::atomic<int> g_installed{0};  // 0 no, 1 installing, 2 yes

// The kernel thread id, which is also the thread's port name.
int self_tid() { return static_cast<int>(syscall(SYS_gettid)); }

// Signal 0 sends nothing; tgkill succeeds only when the id is a live thread of this process.
bool own_thread(thread_t thread) {
  return thread != 0 && syscall(SYS_tgkill, getpid(), static_cast<int>(thread), 0) == 0;
}

// Returns the slot already owned by thread, or with create claims the first free one by swapping 0
// for the id, so two threads racing for one free slot cannot both win. Null when nothing matches
// and create is false, or when every slot is taken.
Table* thread_table(thread_t thread, bool create) {
  for (Table& t : g_threads)
    if (t.tid.load() == static_cast<int>(thread)) return &t;
  if (!create) return nullptr;
  for (Table& t : g_threads) {
    int expected = 0;
    if (t.tid.compare_exchange_strong(expected, static_cast<int>(thread))) return &t;
  }
  return nullptr;
}

void read_entry(Table* t, exception_type_t type, mach_port_t* port, int* behavior, int* flavor) {
  for (;;) {
    uint32_t s = t->seq.load();
    // A swap is mid-write; spin until it ends.
    if (s & 1) continue;
    *port = t->entries[type].port.load();
    *behavior = t->entries[type].behavior.load();
    *flavor = t->entries[type].flavor.load();
    // An unchanged count means no swap began or ended during the three loads, so port, behavior
    // and flavor belong together.
    if (t->seq.load() == s) return;
  }
}

void exception_signal_handler(int signo, siginfo_t* info, void* uap);

void install_kernel() {
  int expected = 0;
  // Only the caller that moves 0 to 1 installs; every other caller returns at once, even while the
  // first is still installing.
  if (!g_installed.compare_exchange_strong(expected, 1)) return;
  for (int s : kFaultSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = exception_signal_handler;
    // SA_SIGINFO supplies si_code and si_addr; SA_ONSTACK runs the action on the alternate signal
    // stack when one is set, so a stack-overflow fault can still be handled.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The earlier action is kept per signal so an unhandled fault can be handed back to it.
    sigaction(s, &action, &g_previous[s]);
  }
  g_installed.store(2);
}

// Adds one registration to an out list, merging equal ones.
void add_out(exception_mask_t bit, mach_port_t port, int behavior, int flavor, exception_mask_array_t masks,
             mach_msg_type_number_t room, mach_msg_type_number_t* n, exception_handler_array_t ports,
             exception_behavior_array_t behaviors, exception_flavor_array_t flavors, bool transfer) {
  // An identical triple gets the new bit ORed in. When references are transferred, each entry's
  // reference is handed over but the merged row carries just one, so the extra is dropped.
  for (mach_msg_type_number_t i = 0; i < *n; ++i) {
    if (ports[i] == port && behaviors[i] == behavior && flavors[i] == flavor) {
      masks[i] |= bit;
      if (transfer && MACH_PORT_VALID(port)) mach_port_deallocate(mach_task_self(), port);
      return;
    }
  }
  // The list is full and this registration is left out; a transferred reference would then have no
  // owner, so it is dropped.
  if (*n == room) {
    if (transfer && MACH_PORT_VALID(port)) mach_port_deallocate(mach_task_self(), port);
    return;
  }
  masks[*n] = bit;
  ports[*n] = port;
  behaviors[*n] = behavior;
  flavors[*n] = flavor;
  ++*n;
  // Without transfer the entry keeps its own reference, so the caller gets a new one.
  if (!transfer && MACH_PORT_VALID(port)) mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_SEND, 1);
}

bool valid_behavior(exception_behavior_t behavior) {
  // Strips the 64-bit-codes flag; the remaining form must be 1 to 3, so
  // MACH_EXCEPTION_CODES|EXCEPTION_STATE passes while 0 or 4 fail.
  int b = behavior & ~MACH_EXCEPTION_CODES;
  return b >= EXCEPTION_DEFAULT && b <= EXCEPTION_STATE_IDENTITY;
}

kern_return_t get_ports(Table* t, exception_mask_t mask, exception_mask_array_t masks, mach_msg_type_number_t* count,
                        exception_handler_array_t ports, exception_behavior_array_t behaviors,
                        exception_flavor_array_t flavors) {
  if (count == nullptr || masks == nullptr || ports == nullptr || behaviors == nullptr || flavors == nullptr)
    return KERN_INVALID_ARGUMENT;
  // room is the size of the caller's arrays; n counts the rows written.
  mach_msg_type_number_t room = *count, n = 0;
  OSSpinLockLock(&t->lock);
  // Unregistered types are listed too: a mask of EXC_MASK_BAD_ACCESS|EXC_MASK_BREAKPOINT with
  // neither set yields one row with mask 0x42, port 0, behavior 0 and flavor 0, and takes no
  // reference.
  for (unsigned type = 1; type < EXC_TYPES_COUNT; ++type) {
    if (!(mask & (1u << type))) continue;
    const Entry& e = t->entries[type];
    add_out(1u << type, e.port.load(), e.behavior.load(), e.flavor.load(), masks, room, &n, ports, behaviors,
            flavors, false);
  }
  OSSpinLockUnlock(&t->lock);
  *count = n;
  return KERN_SUCCESS;
}

kern_return_t swap_ports(Table* t, exception_mask_t mask, mach_port_t new_port, exception_behavior_t behavior,
                         thread_state_flavor_t flavor, exception_mask_array_t masks, mach_msg_type_number_t* count,
                         exception_handler_array_t ports, exception_behavior_array_t behaviors,
                         exception_flavor_array_t flavors) {
  // The allowed bits are 1 to 13: (1 << 14) - 2 is 0x3FFE, so bit 0 or any bit from 14 up gives
  // KERN_INVALID_ARGUMENT. The behavior is checked even when new_port is null.
  if ((mask & ~((1u << EXC_TYPES_COUNT) - 2)) != 0 || !valid_behavior(behavior)) return KERN_INVALID_ARGUMENT;
  if (MACH_PORT_VALID(new_port)) {
    zk_port_status st;
    // new_port must be a name holding at least one send reference in this process.
    if (!zk_mach_port_status(new_port, &st) || st.send_refs == 0) return KERN_INVALID_RIGHT;
  }
  // With a null count the room is 0, so add_out drops every old reference it is handed.
  mach_msg_type_number_t room = count != nullptr ? *count : 0, n = 0;
  OSSpinLockLock(&t->lock);
  // The count goes odd before the first entry changes and even after the last, the bracket
  // read_entry relies on.
  t->seq.fetch_add(1);
  for (unsigned type = 1; type < EXC_TYPES_COUNT; ++type) {
    if (!(mask & (1u << type))) continue;
    Entry& e = t->entries[type];
    mach_port_t old = e.port.load();
    // The replaced entry's reference is either handed to the caller or released; the entry does
    // not keep it.
    if (ports != nullptr)
      add_out(1u << type, old, e.behavior.load(), e.flavor.load(), masks, room, &n, ports, behaviors, flavors, true);
    else if (MACH_PORT_VALID(old))
      mach_port_deallocate(mach_task_self(), old);
    // One reference per type, so a mask of three types takes three references and leaves the
    // caller's own right alone.
    if (MACH_PORT_VALID(new_port)) mach_port_mod_refs(mach_task_self(), new_port, MACH_PORT_RIGHT_SEND, 1);
    e.port.store(new_port);
    e.behavior.store(behavior);
    e.flavor.store(flavor);
  }
  t->seq.fetch_add(1);
  OSSpinLockUnlock(&t->lock);
  if (count != nullptr) *count = n;
  // The signal actions go in only when a valid port is registered; setting null ports alone never
  // installs them.
  if (MACH_PORT_VALID(new_port)) install_kernel();
  return KERN_SUCCESS;
}

// Writes a value at a byte offset of a message.
template <typename T>
void put(uint8_t* msg, size_t at, T value) {
  // memcpy lets values sit at offsets that are not aligned for T.
  std::memcpy(msg + at, &value, sizeof(T));
}
template <typename T>
T get(const uint8_t* msg, size_t at) {
  T v;
  std::memcpy(&v, msg + at, sizeof(T));
  return v;
}

// Bytes: 24 header, 4 descriptor count, 24 for two 12-byte port descriptors, 8 NDR, 4 type, 4 code
// count, 16 for two 64-bit codes, 4 flavor, 4 state count, then the state words. The same buffer
// also receives the reply.
constexpr size_t kRequestRoom = 24 + 4 + 24 + 8 + 4 + 4 + 16 + 4 + 4 + THREAD_STATE_MAX * 4;

// Builds one exception request, sends it with a fresh reply port and waits
// for the reply. Everything lives on the stack.
template <typename Code>
kern_return_t raise_exception(mach_msg_id_t id, bool identity, bool with_state, mach_port_t port, mach_port_t thread,
                              mach_port_t task, exception_type_t exception, const Code* code,
                              mach_msg_type_number_t code_count, int* flavor, const uint32_t* old_state,
                              mach_msg_type_number_t old_count, uint32_t* new_state,
                              mach_msg_type_number_t* new_count) {
  // More than two codes would not fit kRequestRoom.
  if (code_count > 2) return MIG_ARRAY_TOO_LARGE;
  if (with_state && (old_count > THREAD_STATE_MAX || flavor == nullptr)) return MIG_ARRAY_TOO_LARGE;
  alignas(8) uint8_t msg[kRequestRoom];
  size_t at = 24;
  mach_msg_bits_t complex = 0;
  // Identity layout: descriptor count at 24, thread descriptor at 28, task descriptor at 40, and
  // the body goes on at 52.
  if (identity) {
    complex = MACH_MSGH_BITS_COMPLEX;
    put<uint32_t>(msg, at, 2);
    mach_msg_port_descriptor_t d;
    std::memset(&d, 0, sizeof(d));
    d.name = thread;
    d.disposition = MACH_MSG_TYPE_PORT_SEND;
    d.type = MACH_MSG_PORT_DESCRIPTOR;
    std::memcpy(msg + at + 4, &d, sizeof(d));
    d.name = task;
    std::memcpy(msg + at + 16, &d, sizeof(d));
    at += 28;
  }
  std::memcpy(msg + at, &NDR_record, sizeof(NDR_record));
  at += 8;
  put<int32_t>(msg, at, exception);
  put<uint32_t>(msg, at + 4, code_count);
  at += 8;
  // Codes follow the count at 4 or 8 bytes each. For mach_exception_raise: NDR at 52, type at 60,
  // count at 64, codes at 68 and 76, total size 84.
  for (mach_msg_type_number_t i = 0; i < code_count; ++i, at += sizeof(Code)) put<Code>(msg, at, code[i]);
  if (with_state) {
    put<int32_t>(msg, at, *flavor);
    put<uint32_t>(msg, at + 4, old_count);
    at += 8;
    std::memcpy(msg + at, old_state, old_count * 4);
    at += old_count * 4;
  }
  mach_port_t reply = 0;
  // A fresh receive right for every call, so a reply cannot be taken for that of another call.
  kern_return_t kr = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
  if (kr != KERN_SUCCESS) return kr;
  mach_msg_header_t h;
  // COPY_SEND leaves the caller's send right on port in place; MAKE_SEND_ONCE gives the handler
  // one send-once right to answer with.
  h.msgh_bits = complex | MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
  h.msgh_size = static_cast<mach_msg_size_t>(at);
  h.msgh_remote_port = port;
  h.msgh_local_port = reply;
  h.msgh_voucher_port = 0;
  h.msgh_id = id;
  std::memcpy(msg, &h, sizeof(h));
  // Sends and then receives into the same buffer; the receive limit is the whole buffer.
  kr = mach_msg(reinterpret_cast<mach_msg_header_t*>(msg), MACH_SEND_MSG | MACH_RCV_MSG,
                static_cast<mach_msg_size_t>(at), sizeof(msg), reply, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
  if (kr == MACH_MSG_SUCCESS) {
    // Reply header: size at offset 4, id at 20; the return code sits at 32, after the 8-byte NDR.
    mach_msg_id_t got = get<mach_msg_id_t>(msg, 20);
    mach_msg_size_t size = get<mach_msg_size_t>(msg, 4);
    // A send-once notification instead of a reply means the handler's send-once right was
    // destroyed unanswered.
    if (got == MACH_NOTIFY_SEND_ONCE)
      kr = MIG_SERVER_DIED;
    else if (got != id + 100)
      kr = MIG_REPLY_MISMATCH;
    else if (size < 36)
      kr = MIG_TYPE_ERROR;
    else {
      kr = get<kern_return_t>(msg, 32);
      if (with_state && kr == KERN_SUCCESS && size >= 44) {
        *flavor = get<int32_t>(msg, 36);
        mach_msg_type_number_t n = get<uint32_t>(msg, 40);
        // A count above THREAD_STATE_MAX or past the reply's end counts as 0 words: a 60-byte
        // reply holds 4 words (44 + 16), so a count of 5, needing 64 bytes, becomes 0.
        if (n > THREAD_STATE_MAX || 44 + size_t(n) * 4 > size) n = 0;
        if (new_count != nullptr) {
          // Clipped to the caller's room, which *new_count gives on entry.
          if (n > *new_count) n = *new_count;
          if (new_state != nullptr) std::memcpy(new_state, msg + 44, n * 4);
          *new_count = n;
        }
      }
    }
  }
  // Dropping the only receive right destroys the reply port.
  mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
  return kr;
}

// Delivers an exception to one registration in its behavior's form.
kern_return_t deliver(mach_port_t port, int behavior, int flavor, exception_type_t type,
                      mach_exception_data_type_t codes[2], const zk_mcontext64& ctx) {
  // The high bit of behavior picks 64-bit codes; the low bits pick the message form.
  const bool wide = (behavior & MACH_EXCEPTION_CODES) != 0;
  const int form = behavior & ~MACH_EXCEPTION_CODES;
  const thread_t thread = static_cast<thread_t>(self_tid());
  const task_t task = mach_task_self();
  if (form == EXCEPTION_DEFAULT) {
    if (wide) return mach_exception_raise(port, thread, task, type, codes, 2);
    // The cast keeps the low 32 bits, so a fault address of 0x7fff00001000 goes out as 0x1000 in
    // the second code.
    exception_data_type_t narrow[2] = {static_cast<int32_t>(codes[0]), static_cast<int32_t>(codes[1])};
    return exception_raise(port, thread, task, type, narrow, 2);
  }
  // State forms support only x86_THREAD_STATE; any other flavor fails here, and raise_fault then
  // tries the next table.
  if (flavor != x86_THREAD_STATE) return KERN_INVALID_ARGUMENT;
  x86_thread_state_t state;
  std::memset(&state, 0, sizeof(state));
  state.tsh.flavor = x86_THREAD_STATE64;
  state.tsh.count = x86_THREAD_STATE64_COUNT;
  // The state sent is the 64-bit register set of the fault context, wrapped in an
  // x86_thread_state_t header.
  state.uts.ts64 = ctx.ss;
  uint32_t out[x86_THREAD_STATE_COUNT];
  // out only receives the handler's reply state; deliver passes back just the return code.
  mach_msg_type_number_t out_count = x86_THREAD_STATE_COUNT;
  int f = flavor;
  auto* words = reinterpret_cast<uint32_t*>(&state);
  if (form == EXCEPTION_STATE) {
    if (wide) return mach_exception_raise_state(port, type, codes, 2, &f, words, x86_THREAD_STATE_COUNT, out, &out_count);
    exception_data_type_t narrow[2] = {static_cast<int32_t>(codes[0]), static_cast<int32_t>(codes[1])};
    return exception_raise_state(port, type, narrow, 2, &f, words, x86_THREAD_STATE_COUNT, out, &out_count);
  }
  if (wide)
    return mach_exception_raise_state_identity(port, thread, task, type, codes, 2, &f, words, x86_THREAD_STATE_COUNT,
                                               out, &out_count);
  exception_data_type_t narrow[2] = {static_cast<int32_t>(codes[0]), static_cast<int32_t>(codes[1])};
  return exception_raise_state_identity(port, thread, task, type, narrow, 2, &f, words, x86_THREAD_STATE_COUNT, out,
                                        &out_count);
}

// Marking the slot -1 keeps other threads from claiming it, and keeps zk_exception_saved_context,
// which matches on tid, from seeing it before its context is written.
Waiter* claim_waiter(int tid) {
  for (Waiter& w : g_waiters) {
    int expected = 0;
    if (w.tid.compare_exchange_strong(expected, -1)) {
      (void)tid;
      return &w;
    }
  }
  return nullptr;
}

bool waiting(int tid) {
  for (Waiter& w : g_waiters)
    if (w.tid.load() == tid) return true;
  return false;
}

// Tries the thread's registration, then the task's. true when a handler
// took the exception.
bool raise_fault(int signo, siginfo_t* info, void* uap) {
  exception_type_t type;
  mach_exception_data_type_t codes[2];
  if (!zk_exception_from_signal(signo, info->si_code, info->si_addr, &type, codes)) return false;
  const int tid = self_tid();
  // A thread that faults again while its own exception is out goes the signal road.
  if (waiting(tid)) return false;
  Waiter* w = claim_waiter(tid);
  if (w == nullptr) return false;
  // The context is filled before the tid is published, so a reader that finds the tid sees
  // complete registers.
  zk_mcontext64_from_ucontext(uap, &w->context);
  w->tid.store(tid);
  bool handled = false;
  // The thread's table is only looked up, never created, on the fault path.
  Table* tables[2] = {thread_table(static_cast<thread_t>(tid), false), &g_task};
  for (Table* t : tables) {
    if (t == nullptr) continue;
    mach_port_t port;
    int behavior, flavor;
    read_entry(t, type, &port, &behavior, &flavor);
    if (!MACH_PORT_VALID(port)) continue;
    // The thread that serves this port cannot wait for its own answer.
    if (zk_mach_port_last_receiver(port) == tid) continue;
    // A failed send or a non-success answer falls through to the task's table.
    if (deliver(port, behavior, flavor, type, codes, w->context) == KERN_SUCCESS) {
      handled = true;
      break;
    }
  }
  // Frees the slot; zk_exception_saved_context no longer finds this thread.
  w->tid.store(0);
  return handled;
}

void exception_signal_handler(int signo, siginfo_t* info, void* uap) {
  // The syscalls on this path may change errno, and the interrupted code must see its own value.
  const int saved_errno = errno;
  if (raise_fault(signo, info, uap)) {
    errno = saved_errno;
    return;
  }
  // Not handled: the signal goes on to whoever had it before, raised again
  // with its own information (after int3 the instruction pointer is
  // already past the trap, so returning alone would not fault again).
  sigaction(signo, &g_previous[signo], nullptr);
  // The restored action stays in force from here on. The signal is blocked while this action runs
  // (no SA_NODEFER), so the queued copy stays pending and is delivered under the restored action
  // once this returns.
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), self_tid(), signo, info) != 0)
    syscall(SYS_tgkill, getpid(), self_tid(), signo);
  errno = saved_errno;
}

}  // namespace

bool zk_exception_from_signal(int signo, int si_code, const void* address, exception_type_t* type,
                              mach_exception_data_type_t codes[2]) {
  // Signals sent by kill, sigqueue or tgkill carry si_code <= 0 and are not turned into
  // exceptions.
  if (si_code <= 0) return false;
  codes[1] = static_cast<mach_exception_data_type_t>(reinterpret_cast<uintptr_t>(address));
  switch (signo) {
    case SIGSEGV:
      *type = EXC_BAD_ACCESS;
      // SEGV_ACCERR means mapped but not allowed. A SEGV_MAPERR fault at 0x10 gives EXC_BAD_ACCESS
      // with codes {KERN_INVALID_ADDRESS, 0x10}.
      codes[0] = si_code == SEGV_ACCERR ? KERN_PROTECTION_FAILURE : KERN_INVALID_ADDRESS;
      return true;
    case SIGBUS:
      *type = EXC_BAD_ACCESS;
      codes[0] = EXC_I386_ALIGNFLT_BUS;
      return true;
    case SIGILL:
      *type = EXC_BAD_INSTRUCTION;
      codes[0] = EXC_I386_INVOP;
      return true;
    case SIGFPE:
      *type = EXC_ARITHMETIC;
      codes[0] = EXC_I386_DIV;
      return true;
    case SIGTRAP:
      *type = EXC_BREAKPOINT;
      codes[0] = EXC_I386_BPT;
      return true;
    default:
      return false;
  }
}

// Matches the waiter slot whose tid is thread; false when that thread has no exception out.
bool zk_exception_saved_context(thread_t thread, zk_mcontext64* out) {
  for (Waiter& w : g_waiters) {
    if (w.tid.load() == static_cast<int>(thread)) {
      std::memcpy(out, &w.context, sizeof(*out));
      return true;
    }
  }
  return false;
}

kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_array_t masks,
                                       mach_msg_type_number_t* count, exception_handler_array_t ports,
                                       exception_behavior_array_t behaviors, exception_flavor_array_t flavors) {
  // Only the calling process's own task is served.
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  return get_ports(&g_task, mask, masks, count, ports, behaviors, flavors);
}

kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask, exception_mask_array_t masks,
                                         mach_msg_type_number_t* count, exception_handler_array_t ports,
                                         exception_behavior_array_t behaviors, exception_flavor_array_t flavors) {
  if (!own_thread(thread)) return KERN_INVALID_ARGUMENT;
  Table* t = thread_table(thread, false);
  // A thread with no table has no registrations: success with an empty list.
  if (t == nullptr) {
    if (count != nullptr) *count = 0;
    return KERN_SUCCESS;
  }
  return get_ports(t, mask, masks, count, ports, behaviors, flavors);
}

kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_array_t masks, mach_msg_type_number_t* count,
                                        exception_handler_array_t ports, exception_behavior_array_t behaviors,
                                        exception_flavor_array_t flavors) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  return swap_ports(&g_task, mask, new_port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t new_port,
                                          exception_behavior_t behavior, thread_state_flavor_t flavor,
                                          exception_mask_array_t masks, mach_msg_type_number_t* count,
                                          exception_handler_array_t ports, exception_behavior_array_t behaviors,
                                          exception_flavor_array_t flavors) {
  if (!own_thread(thread)) return KERN_INVALID_ARGUMENT;
  Table* t = thread_table(thread, true);
  // Every thread slot is already taken by another thread.
  if (t == nullptr) return KERN_RESOURCE_SHORTAGE;
  return swap_ports(t, mask, new_port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor) {
  if (task != mach_task_self()) return KERN_INVALID_ARGUMENT;
  // Set is a swap that hands nothing back, so each old reference is dropped.
  return swap_ports(&g_task, mask, new_port, behavior, flavor, nullptr, nullptr, nullptr, nullptr, nullptr);
}

kern_return_t exception_raise(mach_port_t port, mach_port_t thread, mach_port_t task, exception_type_t exception,
                              exception_data_t code, mach_msg_type_number_t code_count) {
  // The template argument picks 32-bit codes; the id selects the identity form without state.
  return raise_exception<int32_t>(2401, true, false, port, thread, task, exception, code, code_count, nullptr, nullptr,
                                  0, nullptr, nullptr);
}

kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception, const exception_data_t code,
                                    mach_msg_type_number_t code_count, int* flavor, const thread_state_t old_state,
                                    mach_msg_type_number_t old_state_count, thread_state_t new_state,
                                    mach_msg_type_number_t* new_state_count) {
  return raise_exception<int32_t>(2402, false, true, port, 0, 0, exception, code, code_count, flavor, old_state,
                                  old_state_count, new_state, new_state_count);
}

kern_return_t exception_raise_state_identity(mach_port_t port, mach_port_t thread, mach_port_t task,
                                             exception_type_t exception, exception_data_t code,
                                             mach_msg_type_number_t code_count, int* flavor,
                                             thread_state_t old_state, mach_msg_type_number_t old_state_count,
                                             thread_state_t new_state, mach_msg_type_number_t* new_state_count) {
  return raise_exception<int32_t>(2403, true, true, port, thread, task, exception, code, code_count, flavor,
                                  old_state, old_state_count, new_state, new_state_count);
}

kern_return_t mach_exception_raise(mach_port_t port, mach_port_t thread, mach_port_t task, exception_type_t exception,
                                   mach_exception_data_t code, mach_msg_type_number_t code_count) {
  // Same as exception_raise but with 64-bit codes and the 2405 id.
  return raise_exception<int64_t>(2405, true, false, port, thread, task, exception, code, code_count, nullptr,
                                  nullptr, 0, nullptr, nullptr);
}

kern_return_t mach_exception_raise_state(mach_port_t port, exception_type_t exception,
                                         const mach_exception_data_t code, mach_msg_type_number_t code_count,
                                         int* flavor, const thread_state_t old_state,
                                         mach_msg_type_number_t old_state_count, thread_state_t new_state,
                                         mach_msg_type_number_t* new_state_count) {
  return raise_exception<int64_t>(2406, false, true, port, 0, 0, exception, code, code_count, flavor, old_state,
                                  old_state_count, new_state, new_state_count);
}

kern_return_t mach_exception_raise_state_identity(mach_port_t port, mach_port_t thread, mach_port_t task,
                                                  exception_type_t exception, mach_exception_data_t code,
                                                  mach_msg_type_number_t code_count, int* flavor,
                                                  thread_state_t old_state, mach_msg_type_number_t old_state_count,
                                                  thread_state_t new_state,
                                                  mach_msg_type_number_t* new_state_count) {
  return raise_exception<int64_t>(2407, true, true, port, thread, task, exception, code, code_count, flavor,
                                  old_state, old_state_count, new_state, new_state_count);
}
