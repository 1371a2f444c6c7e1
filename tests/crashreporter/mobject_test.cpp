/*
 * Exercises the memory object that makes a range of a task's memory readable in this process,
 * using gtest cases on helper pages filled with a known pattern. Each case inits an object over
 * part of the pages, checks its slide, its page-rounded length and its remapped pointers, reads
 * values in both byte orders, and then frees it. Every case starts in copy mode, which gives a
 * private copy at a slide, and one case switches to identity mode, which reads the pages in place.
 * Other cases cover an unreadable tail or middle page, a forked child's own task, and another
 * process's memory reached through its task handle.
 */
#include "crashreporter/async/zkcrash_async_mobject.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/uio.h>
#include <sys/wait.h>

namespace {

using zktest::Pages;

// Fixture that starts every case in copy mode and compares the extra references on the own task
// before and after. A case that leaves identity mode set or an init unpaired therefore fails in
// TearDown.
class MemoryObject : public ::testing::Test {
 protected:
  void SetUp() override {
    zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
    // Recorded after the mode is set, so only references taken by the case itself are counted.
    refs_before_ = zk_mach_task_self_extra_refs();
  }
  void TearDown() override {
    // Reset before the check so that a case which switched to identity mode does not carry that
    // mode into the next case.
    zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
    // Every init was paired with its free.
    EXPECT_EQ(zk_mach_task_self_extra_refs(), refs_before_);
  }
  // Byte i gets i*13+1, truncated to 8 bits. For example, index 40 gives 521, which is stored as
  // 9, so a read from the wrong offset shows up.
  static void Fill(Pages& pages) {
    for (size_t i = 0; i < pages.size(); ++i) pages.data()[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  int64_t refs_before_ = 0;
};

TEST_F(MemoryObject, CopyModeMapsTheRangeAtASlide) {
  Pages pages(4);
  Fill(pages);
  const uint64_t page = Pages::page();
  zkcrash_async_mobject mobj;
  // The range starts 100 bytes into the first page and is 2 pages long, so it touches three pages;
  // this is why vm_length below is 3 pages.
  uint64_t target = pages.address() + 100;
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, mach_task_self(), target, 2 * page, true), ZKCRASH_ESUCCESS);
  EXPECT_EQ(zkcrash_async_mobject_base_address(&mobj), target);
  EXPECT_EQ(zkcrash_async_mobject_length(&mobj), 2 * page);
  EXPECT_EQ(zkcrash_async_mobject_task(&mobj), mach_task_self());
  EXPECT_NE(mobj.vm_slide, 0);  // a private copy, not the pages themselves
  // The slide links the two address spaces: mobj.address is where target lies in this process.
  EXPECT_EQ(mobj.vm_slide, static_cast<int64_t>(target - mobj.address));
  EXPECT_EQ(mobj.vm_length, 3 * page);
  // The mapping starts on a page boundary even though the target does not.
  EXPECT_EQ(mobj.vm_address % page, 0u);

  auto* local = static_cast<uint8_t*>(zkcrash_async_mobject_remap_address(&mobj, target, 0, 2 * page));
  ASSERT_NE(local, nullptr);
  EXPECT_NE(local, pages.data() + 100);
  EXPECT_EQ(0, memcmp(local, pages.data() + 100, 2 * page));
  // The copy does not follow later writes to the target.
  pages.data()[100] ^= 0xff;
  EXPECT_NE(local[0], pages.data()[100]);

  uint32_t v32;
  // Offset 4 from target is read in direct byte order, so the result must equal the four local
  // bytes at local+4 unchanged.
  EXPECT_EQ(zkcrash_async_mobject_read_uint32(&mobj, zkcrash_async_byteorder_direct(), target, 4, &v32), ZKCRASH_ESUCCESS);
  uint32_t expected;
  memcpy(&expected, local + 4, 4);
  EXPECT_EQ(v32, expected);
  uint64_t v64;
  // Here the 8 is in the address and the offset is 0. In swapped order the result is the
  // byte-reversed local value.
  EXPECT_EQ(zkcrash_async_mobject_read_uint64(&mobj, zkcrash_async_byteorder_swapped(), target + 8, 0, &v64), ZKCRASH_ESUCCESS);
  uint64_t raw;
  memcpy(&raw, local + 8, 8);
  EXPECT_EQ(v64, __builtin_bswap64(raw));
  zkcrash_async_mobject_free(&mobj);
}

TEST_F(MemoryObject, RangeEdgesAndNegativeOffsets) {
  Pages pages(3);
  Fill(pages);
  const uint64_t page = Pages::page();
  task_t self = mach_task_self();
  zkcrash_async_mobject mobj;

  // One byte at the last byte of a page: one page.
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, self, pages.address() + page - 1, 1, true), ZKCRASH_ESUCCESS);
  EXPECT_EQ(mobj.vm_length, page);
  zkcrash_async_mobject_free(&mobj);
  // Two bytes across the boundary: two pages.
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, self, pages.address() + page - 1, 2, true), ZKCRASH_ESUCCESS);
  EXPECT_EQ(mobj.vm_length, 2 * page);
  uint16_t v16;
  EXPECT_EQ(zkcrash_async_mobject_read_uint16(&mobj, zkcrash_async_byteorder_direct(), pages.address() + page - 1, 0, &v16),
            ZKCRASH_ESUCCESS);
  // The expected value puts the byte at the lower address, the last byte of page 0, into the low
  // half.
  EXPECT_EQ(v16, pages.data()[page - 1] | (pages.data()[page] << 8));
  zkcrash_async_mobject_free(&mobj);

  // base is 200 bytes into the first page, so the object covers base..base+63 while the page
  // around it stays readable. This lets the cases tell the object's bounds apart from the page's.
  uint64_t base = pages.address() + 200;
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, self, base, 64, true), ZKCRASH_ESUCCESS);
  struct Case {
    uint64_t target;
    int64_t offset;
    size_t length;
    bool inside;
  } cases[] = {
      {base + 63, 0, 1, true},    // the last byte
      {base + 63, 0, 2, false},   // one past the end
      {base, 0, 64, true},        // the whole object
      {base, 0, 65, false},
      {base + 10, -10, 4, true},  // a negative offset back to the start
      {base + 10, -11, 1, false}, // before the start, though the page holds it
      {base - 1, 0, 1, false},
      {base, 64, 0, true},        // an empty range at the end
      {base, INT64_MIN, 1, false},
      {UINT64_MAX, 1, 1, false},  // overflow
      {base, 0, SIZE_MAX, false},
  };
  // A range counts as inside when target+offset through target+offset+length stays within
  // base..base+64. For example, {base+10, -11, 1} lands on base-1 and is refused.
  for (const Case& c : cases) {
    void* p = zkcrash_async_mobject_remap_address(&mobj, c.target, c.offset, c.length);
    EXPECT_EQ(p != nullptr, c.inside) << std::hex << c.target - base << " " << c.offset << " " << c.length;
    if (p != nullptr && c.length > 0) {
      // base is 200 bytes into the pages, so the expected byte sits at 200 plus target's distance
      // from base plus the offset.
      EXPECT_EQ(*static_cast<uint8_t*>(p), pages.data()[200 + (c.target - base) + c.offset]);
    }
  }
  uint8_t v8;
  // Reads use the same bounds. Offset -1 falls before base, offset 63 is the last byte, and four
  // bytes at offset 61 reach byte 64, one past the end.
  EXPECT_EQ(zkcrash_async_mobject_read_uint8(&mobj, base, -1, &v8), ZKCRASH_EINVAL);
  EXPECT_EQ(zkcrash_async_mobject_read_uint8(&mobj, base, 63, &v8), ZKCRASH_ESUCCESS);
  uint32_t v32;
  EXPECT_EQ(zkcrash_async_mobject_read_uint32(&mobj, zkcrash_async_byteorder_direct(), base, 61, &v32), ZKCRASH_EINVAL);
  // verify_local_pointer takes local pointers.
  EXPECT_TRUE(zkcrash_async_mobject_verify_local_pointer(&mobj, mobj.address, 0, 64));
  EXPECT_FALSE(zkcrash_async_mobject_verify_local_pointer(&mobj, mobj.address, -1, 1));
  // Starting one byte in, 64 bytes run one byte past the end.
  EXPECT_FALSE(zkcrash_async_mobject_verify_local_pointer(&mobj, mobj.address + 1, 0, 64));
  zkcrash_async_mobject_free(&mobj);
}

TEST_F(MemoryObject, UnreadableTailGivesAShorterObjectUnlessFullIsRequired) {
  Pages pages(4);
  Fill(pages);
  const uint64_t page = Pages::page();
  task_t self = mach_task_self();
  // Page 3, the fourth, is unmapped, so a range that reaches the end of the pages has an
  // unreadable tail.
  pages.Unmap(3);
  zkcrash_async_mobject mobj;
  uint64_t target = pages.address() + 16;

  {
    zktest::StderrCapture capture;
    // With the full range required, the tail makes init fail with ENOMEM and write exactly one log
    // line.
    EXPECT_EQ(zkcrash_async_mobject_init(&mobj, self, target, 4 * page - 16, true), ZKCRASH_ENOMEM);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(zktest::WithoutLine(lines[0]),
              "[ZKCrashReporter] zkcrash_async_mobject_remap_pages_workaround: mach_make_memory_entry_64() failed: 1");
  }
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, self, target, 4 * page - 16, false), ZKCRASH_ESUCCESS);
  // Starting 16 bytes in, three readable pages leave 3*page-16 bytes. Offset 3*page-17 is
  // therefore the last readable byte and 3*page-16 is refused.
  EXPECT_EQ(zkcrash_async_mobject_length(&mobj), 3 * page - 16);  // ends at the last readable page
  EXPECT_NE(zkcrash_async_mobject_remap_address(&mobj, target, 3 * page - 17, 1), nullptr);
  EXPECT_EQ(zkcrash_async_mobject_remap_address(&mobj, target, 3 * page - 16, 1), nullptr);
  zkcrash_async_mobject_free(&mobj);

  // A protected page in the middle ends the readable prefix the same way.
  pages.Protect(1, PROT_NONE);
  // With page 1 protected, only page 0 is readable, which leaves page-16 bytes from the target.
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, self, target, 3 * page - 16, false), ZKCRASH_ESUCCESS);
  EXPECT_EQ(zkcrash_async_mobject_length(&mobj), page - 16);
  zkcrash_async_mobject_free(&mobj);

  // Nothing readable at all.
  zktest::StderrCapture capture;
  // Starting on the unmapped page leaves no readable prefix, so init fails even without the full
  // range required and logs the start address.
  EXPECT_EQ(zkcrash_async_mobject_init(&mobj, self, pages.address() + 3 * page, 10, false), ZKCRASH_ENOMEM);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  char expected[128];
  snprintf(expected, sizeof(expected), "[ZKCrashReporter] zkcrash_async_mobject_remap_pages_workaround: No mappable pages found at 0x%llx",
           static_cast<unsigned long long>(pages.address() + 3 * page));
  EXPECT_EQ(zktest::WithoutLine(lines[0]), expected);
}

TEST_F(MemoryObject, IdentityModeReadsTheOwnPagesInPlace) {
  Pages pages(2);
  Fill(pages);
  // TearDown restores copy mode, so this switch stays within the case.
  zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_IDENTITY);
  zkcrash_async_mobject mobj;
  uint64_t target = pages.address() + 40;
  ASSERT_EQ(zkcrash_async_mobject_init(&mobj, mach_task_self(), target, 100, true), ZKCRASH_ESUCCESS);
  // There is no slide: the object's addresses are the target addresses themselves.
  EXPECT_EQ(mobj.vm_slide, 0);
  EXPECT_EQ(zkcrash_async_mobject_remap_address(&mobj, target, 0, 100), pages.data() + 40);
  zkcrash_async_mobject_free(&mobj);
  // The pages stay mapped after free.
  EXPECT_EQ(pages.data()[40], static_cast<uint8_t>(40 * 13 + 1));
  // Unreadable pages are refused in identity mode as well.
  pages.Protect(1, PROT_NONE);
  zktest::StderrCapture capture;
  // Page 1 is protected, so a range starting on it has nothing readable.
  EXPECT_EQ(zkcrash_async_mobject_init(&mobj, mach_task_self(), pages.address() + Pages::page(), 10, true),
            ZKCRASH_ENOMEM);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(MemoryObject, WorksInAForkedChild) {
  Pages pages(2);
  Fill(pages);
  // The child's exit codes 2 to 5 tell the parent which step failed. Code 0 means the byte read
  // through the object matched.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own task is itself, not the parent.
    pages.data()[5] = 0xab;
    zkcrash_async_mobject mobj;
    // The task handle is compared with the pid, and the case relies on the two being equal.
    if (mach_task_self() != static_cast<task_t>(getpid())) _exit(2);
    if (zkcrash_async_mobject_init(&mobj, mach_task_self(), pages.address(), 64, true) != ZKCRASH_ESUCCESS) _exit(3);
    uint8_t v = 0;
    // Reading back 0xab shows that the object saw memory as the child sees it after its own write.
    if (zkcrash_async_mobject_read_uint8(&mobj, pages.address(), 5, &v) != ZKCRASH_ESUCCESS) _exit(4);
    zkcrash_async_mobject_free(&mobj);
    _exit(v == 0xab ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MemoryObject, ReadsAnotherTasksMemory) {
  // The parent maps a page of a stopped child by the child's task name.
  Pages pages(1);
  // The pipe makes the parent wait until the child has written its bytes.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 18 bytes are the 17 characters plus their terminating NUL, which EXPECT_STREQ below relies
    // on.
    memcpy(pages.data(), "child-owned bytes", 18);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    // The child idles until the parent kills it.
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Whether this machine lets a parent read its child's memory at all (a
  // seccomp profile or a ptrace policy can forbid it) is asked of the kernel
  // directly; when it does, a failure of the object is the object's.
  char probe[18] = {};
  iovec local{probe, sizeof probe};
  iovec remote{reinterpret_cast<void*>(pages.address()), sizeof probe};
  // Reading counts as permitted when the probe succeeds, or when it fails for any reason other
  // than EPERM or ENOSYS.
  const bool permitted = process_vm_readv(child, &local, 1, &remote, 1, 0) == sizeof probe ||
                         (errno != EPERM && errno != ENOSYS);
  zkcrash_async_mobject mobj;
  // Init runs while the child is alive. The remapped read below happens after the kill, so it
  // relies on what init captured.
  zkcrash_error_t err = zkcrash_async_mobject_init(&mobj, static_cast<task_t>(child), pages.address(), 18, true);
  // Cleanup comes before the skip and the asserts below, so none of them can leave the child
  // running.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  if (!permitted) GTEST_SKIP() << "reading another process's memory is not permitted here";
  ASSERT_EQ(err, ZKCRASH_ESUCCESS);
  EXPECT_STREQ(static_cast<char*>(zkcrash_async_mobject_remap_address(&mobj, pages.address(), 0, 18)),
               "child-owned bytes");
  zkcrash_async_mobject_free(&mobj);
}

}  // namespace
