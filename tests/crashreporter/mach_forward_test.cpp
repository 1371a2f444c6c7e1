// Exception ports and their sets, forwarding to the earlier registration,
// and the tables between exception types, masks and signals.
#include <gtest/gtest.h>
#include <signal.h>

#include "crashreporter/capture/ZKCrashMachExceptionPortSet.h"
#include "crashreporter/capture/ZKCrashReporterMach.h"
#include "crashreporter/capture/zkcrash_mach_exception.h"
#include "mach_test_support.h"

namespace {

using namespace zkmach_test;

// Builds a raw port-set record from (port, mask, behavior) triples, with every flavor fixed to
// x86_THREAD_STATE. The record starts zeroed, so count begins at 0 and unused slots stay
// MACH_PORT_NULL.
zkcrash_mach_exception_port_set record_of(
    std::initializer_list<std::tuple<mach_port_t, exception_mask_t, exception_behavior_t>> entries) {
  zkcrash_mach_exception_port_set r{};
  for (const auto& [port, mask, behavior] : entries) {
    r.ports[r.count] = port;
    r.masks[r.count] = mask;
    r.behaviors[r.count] = behavior;
    r.flavors[r.count] = x86_THREAD_STATE;
    ++r.count;
  }
  return r;
}

TEST(MachForward, CodesKeepTheirWidthOnlyForA64BitCodeRegistration) {
  struct Case {
    exception_behavior_t behavior;
    mach_msg_id_t id;
    std::vector<int64_t> expected;
  };
  // 0x80000001 is EXCEPTION_DEFAULT with MACH_EXCEPTION_CODES set, which is the 64-bit form and
  // message id 2405. Plain EXCEPTION_DEFAULT sends id 2401 with 32-bit codes, so 0x100000001
  // becomes 1 and 0x7fff00001234 becomes 0x1234, their low 32 bits.
  const Case cases[] = {
      {static_cast<exception_behavior_t>(0x80000001u), 2405, {0x100000001, 0x7fff00001234}},
      {EXCEPTION_DEFAULT, 2401, {1, 0x1234}},
  };
  int64_t codes[2] = {0x100000001, 0x7fff00001234};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    mach_port_t port = make_port();
    auto record = record_of({{port, EXC_MASK_BAD_ACCESS, c.behavior}});
    Catcher catcher(port, KERN_SUCCESS);
    // The arguments are task 77 and thread 55. These appear at byte offsets 40 and 28 of the
    // captured message; the exception type is at 60, the code count at 64, and the codes start at
    // 68.
    EXPECT_EQ(ZKCrashMachExceptionForward(77, 55, EXC_BAD_ACCESS, codes, 2, &record), KERN_SUCCESS);
    std::vector<uint8_t> msg = catcher.join();
    ASSERT_FALSE(msg.empty());
    EXPECT_EQ(get<mach_msg_id_t>(msg, 20), c.id);
    EXPECT_EQ(get<uint32_t>(msg, 28), 55u);  // thread
    EXPECT_EQ(get<uint32_t>(msg, 40), 77u);  // task
    EXPECT_EQ(get<int32_t>(msg, 60), EXC_BAD_ACCESS);
    ASSERT_EQ(get<uint32_t>(msg, 64), 2u);
    if (c.id == 2405) {
      // The size follows from the code width: 68 + 2×8 = 84 bytes for 64-bit codes, and 68 + 2×4 =
      // 76 bytes for 32-bit codes.
      EXPECT_EQ(msg.size(), 84u);
      EXPECT_EQ(get<int64_t>(msg, 68), c.expected[0]);
      EXPECT_EQ(get<int64_t>(msg, 76), c.expected[1]);
    } else {
      EXPECT_EQ(msg.size(), 76u);
      EXPECT_EQ(get<int32_t>(msg, 68), c.expected[0]);
      EXPECT_EQ(get<int32_t>(msg, 72), c.expected[1]);
    }
    destroy_port(port);
  }
}

TEST(MachForward, FirstValidMatchingEntryReceivesAndItsAnswerIsReturned) {
  mach_port_t a = make_port(), b = make_port(), c = make_port();
  int64_t codes[2] = {1, 16};
  // Port a's mask lacks BAD_ACCESS, and the null entry is skipped. So b is the first usable match:
  // it receives the exception and its KERN_FAILURE answer is returned. c also matches but is never
  // sent to.
  auto record = record_of({{a, EXC_MASK_BAD_INSTRUCTION, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES},
                           {MACH_PORT_NULL, EXC_MASK_BAD_ACCESS, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES},
                           {b, EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES},
                           {c, EXC_MASK_BAD_ACCESS, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES}});
  {
    Catcher ca(a, KERN_SUCCESS, 200), cb(b, KERN_FAILURE), cc(c, KERN_SUCCESS, 200);
    EXPECT_EQ(ZKCrashMachExceptionForward(1, 2, EXC_BAD_ACCESS, codes, 2, &record), KERN_FAILURE);
    EXPECT_TRUE(ca.join().empty());
    EXPECT_FALSE(cb.join().empty());
    EXPECT_TRUE(cc.join().empty());
  }
  // Nothing matches, or only a null port does: no message at all.
  auto nullOnly = record_of({{MACH_PORT_NULL, EXC_MASK_BREAKPOINT, EXCEPTION_DEFAULT}});
  EXPECT_EQ(ZKCrashMachExceptionForward(1, 2, EXC_BREAKPOINT, codes, 2, &nullOnly), KERN_FAILURE);
  zkcrash_mach_exception_port_set empty{};
  // An empty record has count 0, so nothing is sent and the result is KERN_FAILURE, the same as
  // when only a null port matches.
  EXPECT_EQ(ZKCrashMachExceptionForward(1, 2, EXC_BAD_ACCESS, codes, 2, &empty), KERN_FAILURE);
  for (mach_port_t p : {a, b, c}) destroy_port(p);
}

TEST(MachForward, ExceptionTypesMapToMaskBitsAndType11Aborts) {
  // Each type t maps to 1 << t. For example, type 3 gives 0x8 and type 12 gives 0x1000. Type 11 is
  // absent because exception_to_mask aborts on it with the message checked below.
  const std::pair<exception_type_t, exception_mask_t> table[] = {
      {1, 0x2}, {2, 0x4}, {3, 0x8}, {4, 0x10}, {5, 0x20}, {6, 0x40},
      {7, 0x80}, {8, 0x100}, {9, 0x200}, {10, 0x400}, {12, 0x1000}};
  for (const auto& [type, mask] : table) EXPECT_EQ(exception_to_mask(type), mask) << type;
  EXPECT_DEATH(exception_to_mask(11), "Unhandled exception type 11");
}

TEST(MachForward, ExceptionsMapToSignalsCodesAndAddresses) {
  struct Case {
    exception_type_t type;
    int64_t code;
    bool ok;
    int signo;
    int si_code;
  };
  const Case cases[] = {
      {EXC_BAD_ACCESS, 1, true, SIGSEGV, SEGV_MAPERR}, {EXC_BAD_ACCESS, 2, true, SIGBUS, BUS_ADRERR},
      {EXC_BAD_ACCESS, 10, true, SIGBUS, BUS_ADRERR},  {EXC_BAD_INSTRUCTION, 1, true, SIGILL, 0},
      {EXC_ARITHMETIC, 1, true, SIGFPE, 0},            {EXC_BREAKPOINT, 2, true, SIGTRAP, TRAP_BRKPT},
      {EXC_SOFTWARE, 0x10000, true, SIGSYS, 0},        {EXC_SOFTWARE, 0x10001, true, SIGPIPE, 0},
      {EXC_SOFTWARE, 0x10002, true, SIGABRT, 0},       {EXC_SOFTWARE, 0x10003, true, SIGKILL, 0},
      {EXC_SOFTWARE, 0x10004, true, SIGABRT, 0},       {EXC_SYSCALL, 1, false, 0, 0},
      {EXC_GUARD, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.code);
    siginfo_t si;
    // The struct is prefilled with 0x5a bytes, so a field the conversion forgets to set cannot
    // pass by chance as zero.
    memset(&si, 0x5a, sizeof(si));
    const int64_t codes[2] = {c.code, 0x4000};
    ASSERT_EQ(zkcrash_async_mach_exception_get_siginfo(c.type, codes, 2, CPU_TYPE_ANY, &si), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(si.si_signo, c.signo);
    EXPECT_EQ(si.si_code, c.si_code);
    // The fault address is taken from the second code, 0x4000, whatever the signal.
    EXPECT_EQ(si.si_addr, reinterpret_cast<void*>(0x4000));
  }
  siginfo_t si;
  const int64_t one[1] = {1};
  // With only one code there is no address, and the conversion refuses.
  EXPECT_FALSE(zkcrash_async_mach_exception_get_siginfo(EXC_BAD_ACCESS, one, 1, CPU_TYPE_ANY, &si));
}

TEST(MachForward, FaultSignalsBecomeExceptionsWithKindAndAddress) {
  struct Case {
    int signo;
    int si_code;
    bool ok;
    exception_type_t type;
    int64_t kind;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, true, EXC_BAD_ACCESS, 1}, {SIGSEGV, SEGV_ACCERR, true, EXC_BAD_ACCESS, 2},
      {SIGBUS, BUS_ADRERR, true, EXC_BAD_ACCESS, 10},  {SIGILL, ILL_ILLOPN, true, EXC_BAD_INSTRUCTION, 1},
      {SIGFPE, FPE_INTDIV, true, EXC_ARITHMETIC, 1},   {SIGTRAP, 0x80, true, EXC_BREAKPOINT, 2},
      {SIGSEGV, SI_USER, false, 0, 0},                 {SIGSEGV, SI_TKILL, false, 0, 0},
      {SIGABRT, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signo << "/" << c.si_code);
    exception_type_t type = 0;
    int64_t codes[2] = {0, 0};
    // Only kernel-generated faults convert. SI_USER and SI_TKILL mark signals sent by a process,
    // and SIGABRT has no exception form, so all three are refused. For accepted rows, the address
    // 0x1234 comes back as codes[1].
    ASSERT_EQ(zk_exception_from_signal(c.signo, c.si_code, reinterpret_cast<void*>(0x1234), &type, codes), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(codes[0], c.kind);
    EXPECT_EQ(codes[1], 0x1234);
  }
}

TEST(MachForward, ReporterMaskAddsGuardAfterDarwin12) {
  // 0x6e is the masks of types 1, 2, 3, 5 and 6 from the table above (0x2|0x4|0x8|0x20|0x40). From
  // Darwin 13 on, 0x1000 (type 12) is added, giving 0x106e.
  EXPECT_EQ(zkcrash_mach_exception_mask_for_darwin_major(12), 0x6eu);
  EXPECT_EQ(zkcrash_mach_exception_mask_for_darwin_major(13), 0x106eu);
}

TEST(MachPortSet, RecordFollowsTheSetAndTakesOverHandedReferences) {
  mach_port_t p = make_port();
  zk_port_status st;
  {
    auto a = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(p, 0x2, 1, 7);
    auto b = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(MACH_PORT_NULL, 0x40, 2, 4);
    auto set = ZKCrashMachExceptionPortSet::initWithSet({a, b});
    auto rec = set->asyncSafeRepresentation();
    ASSERT_EQ(rec.count, 2u);
    EXPECT_EQ(rec.ports[0], p);
    EXPECT_EQ(rec.masks[1], 0x40u);
    EXPECT_EQ(rec.behaviors[1], 2);
    EXPECT_EQ(rec.flavors[0], 7);
    ASSERT_TRUE(zk_mach_port_status(p, &st));
    // The count is 2 because of the reference made with the port plus the one port a holds.
    // asyncSafeRepresentation copies names without taking references.
    EXPECT_EQ(st.send_refs, 2u);  // ours and a's; the record holds none
  }
  // A reference handed over with a record ends up owned by the set.
  mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_SEND, 1);
  {
    auto set = ZKCrashMachExceptionPortSet::initWithAsyncSafeRepresentation(record_of({{p, 0x2, 1}}));
    ASSERT_EQ(set->set().size(), 1u);
    ASSERT_TRUE(zk_mach_port_status(p, &st));
    EXPECT_EQ(st.send_refs, 2u);
  }
  ASSERT_TRUE(zk_mach_port_status(p, &st));
  EXPECT_EQ(st.send_refs, 1u);
  destroy_port(p);

  std::vector<ZKCrashMachExceptionPort::Ref> many;
  for (int i = 0; i < 15; ++i)
    many.push_back(ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(MACH_PORT_NULL, 2, 1, 7));
  // A set may hold at most 14 entries, so 15 aborts with the quoted message.
  EXPECT_DEATH(ZKCrashMachExceptionPortSet::initWithSet(many), "Set size of 15 exceeds EXC_TYPES_COUNT \\(14\\)");
}

TEST(MachPortSet, RegisteringOnAThreadSwapsAndReturnsTheEarlierRegistrations) {
  const thread_t self = mach_thread_self();
  mach_port_t first = make_port(), second = make_port();
  ZKCrashErrorRef error;
  auto one = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(first, EXC_MASK_BAD_ACCESS |
                                                                                          EXC_MASK_ARITHMETIC,
                                                                               EXCEPTION_DEFAULT, 7);
  auto two = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(
      second, EXC_MASK_BAD_ACCESS, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, 7);
  ZKCrashMachExceptionPortSet::Ref previous;
  // The first registration returns one previous entry with a null port, meaning the thread had no
  // earlier handler for these masks.
  ASSERT_TRUE(one->registerForThread_previousPortSet_error(self, &previous, &error));
  ASSERT_NE(previous, nullptr);
  ASSERT_EQ(previous->asyncSafeRepresentation().count, 1u);
  EXPECT_EQ(previous->asyncSafeRepresentation().ports[0], MACH_PORT_NULL);

  // Registering two for BAD_ACCESS alone returns first, cut to the overlapping mask. first stays
  // registered for ARITHMETIC, as the query that follows shows.
  ASSERT_TRUE(two->registerForThread_previousPortSet_error(self, &previous, &error));
  auto rec = previous->asyncSafeRepresentation();
  ASSERT_EQ(rec.count, 1u);
  EXPECT_EQ(rec.ports[0], first);
  EXPECT_EQ(rec.masks[0], EXC_MASK_BAD_ACCESS);

  auto now = ZKCrashMachExceptionPort::exceptionPortsForThread_mask_error(self, EXC_MASK_BAD_ACCESS |
                                                                                    EXC_MASK_ARITHMETIC,
                                                                          &error);
  ASSERT_NE(now, nullptr);
  rec = now->asyncSafeRepresentation();
  ASSERT_EQ(rec.count, 2u);
  EXPECT_EQ(rec.ports[0], second);
  EXPECT_EQ(rec.masks[0], EXC_MASK_BAD_ACCESS);
  EXPECT_EQ(rec.ports[1], first);
  EXPECT_EQ(rec.masks[1], EXC_MASK_ARITHMETIC);

  // Back to none; every reference taken along the way is given back.
  auto none = ZKCrashMachExceptionPort::initWithServerPort_mask_behavior_flavor(MACH_PORT_NULL, 0x1ffe, 1, 7);
  ASSERT_TRUE(none->registerForThread_previousPortSet_error(self, nullptr, &error));
  previous.reset();
  now.reset();
  one.reset();
  two.reset();
  zk_port_status st;
  for (mach_port_t p : {first, second}) {
    ASSERT_TRUE(zk_mach_port_status(p, &st));
    EXPECT_EQ(st.send_refs, 1u) << p;
    destroy_port(p);
  }
  // A thread name that does not exist makes the query fail and return null.
  EXPECT_FALSE(ZKCrashMachExceptionPort::exceptionPortsForThread_mask_error(0x7fffffff, 2, &error));
}

}  // namespace
