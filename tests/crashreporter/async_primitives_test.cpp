/*
 * Exercises the reporter's async-signal-side primitives one by one: printf-style formatting into
 * fixed buffers, the stderr logger and its cut of long messages, checked address arithmetic, byte
 * helpers and byte-order tables, reads of the process's own memory with distinct failure codes,
 * and the buffered crash-log file with its optional size limit. The logging and file-failure tests
 * capture stderr with zktest::StderrCapture and compare whole lines, so any change to a message's
 * wording or prefix shows up here. The file tests write into a nonblocking pipe and count what
 * reaches its read end, which shows exactly when the buffer is flushed.
 */
#include "crashreporter/async/zkcrash_async.h"
#include "crashreporter/async/zkcrash_async_file.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <climits>
#include <string>

namespace {

using zktest::Pages;
using zktest::StderrCapture;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats through zkcrash_async_vformat into a 128-byte stack buffer and copies up to the
// terminating NUL, so a result longer than 127 characters comes back cut; the format attribute
// lets the compiler check each call's arguments as it does for printf.
std::string Format(const char* fmt, ...) {
  char buffer[128];
  va_list args;
  va_start(args, fmt);
  zkcrash_async_vformat(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

TEST(AsyncFormat, ConversionsMatchPrintf) {
  EXPECT_EQ(Format("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000");
  EXPECT_EQ(Format("%x|%X|%#x|%08x", 0xbeefu, 0xbeefu, 0x1fu, 0xabu), "beef|BEEF|0x1f|000000ab");
  EXPECT_EQ(Format("0x%llx|%llu|%lld", 0xfeedfacecafebeefull, ULLONG_MAX, LLONG_MIN),
            "0xfeedfacecafebeef|18446744073709551615|-9223372036854775808");
  EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x7fff1000)), "0x7fff1000");
  EXPECT_EQ(Format("%s|%.3s|%5s|%-5s|", "abc", "abcdef", "ab", "ab"), "abc|abc|   ab|ab   |");
  // volatile keeps the compiler from seeing a constant null passed for %s, so only the runtime
  // handling of a null string is tested.
  const char* volatile missing = nullptr;
  EXPECT_EQ(Format("%s", missing), "(null)");
  // %hhu narrows its int argument to unsigned char: 300 mod 256 gives 44.
  EXPECT_EQ(Format("%c%%%zu|%hhu", 'A', size_t{12}, 300), "A%12|44");
  // Zero padding goes after the sign, so -3 in width 5 becomes -0003, while space padding goes
  // before it.
  EXPECT_EQ(Format("%5d|%-5d|%05d", -3, 3, -3), "   -3|3    |-0003");
}

TEST(AsyncFormat, OutputIsCutAtTheBuffer) {
  char small[8];
  // The return value counts the characters actually stored: 7, one less than the buffer to leave
  // room for the terminator, not the 10 the source holds.
  EXPECT_EQ(zkcrash_async_format(small, sizeof(small), "%s", "0123456789"), 7u);
  EXPECT_STREQ(small, "0123456");
}

TEST(AsyncLog, OneLineInPiecesWithTheMessageCutAt127) {
  StderrCapture capture;
  // Each call writes one line: the prefix, the operation, the line number, then the formatted
  // message.
  zkcrash_async_log_line("zkcrash_async_task_memcpy", 321, "Unexpected error from vm_read_overwrite: %d", 5);
  std::string long_name(300, 'n');
  zkcrash_async_log_line("op", 9, "%s", long_name.c_str());
  ZKCRASH_ASYNC_LOG_AS("nasync_append", "Failed to append to image list despite holding lock");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ZKCrashReporter] zkcrash_async_task_memcpy:321: Unexpected error from vm_read_overwrite: 5");
  // A 300-character argument comes out as exactly 127 characters after the prefix.
  EXPECT_EQ(lines[1], "[ZKCrashReporter] op:9: " + std::string(127, 'n'));
  // The macro supplies a line number of its own, so this line is compared through
  // zktest::WithoutLine.
  EXPECT_EQ(zktest::WithoutLine(lines[2]),
            "[ZKCrashReporter] nasync_append: Failed to append to image list despite holding lock");
}

// Worked cases: 100 plus -100 gives 0 but -101 goes below zero; UINT64_MAX plus INT64_MIN gives
// UINT64_MAX - 2^63, while 2^63-1 plus INT64_MIN would be -1 and is refused.
TEST(AsyncPrimitives, AddressApplyOffset) {
  struct Case {
    uint64_t base;
    int64_t offset;
    bool ok;
    uint64_t sum;
  } cases[] = {
      {0, -1, false, 0},
      {UINT64_MAX, 1, false, 0},
      {UINT64_MAX, 0, true, UINT64_MAX},
      {0, 0, true, 0},
      {100, -100, true, 0},
      {100, -101, false, 0},
      {1, INT64_MAX, true, 1ull + INT64_MAX},
      {UINT64_MAX, INT64_MIN, true, UINT64_MAX - (1ull << 63)},
      {(1ull << 63) - 1, INT64_MIN, false, 0},
  };
  // Each case runs once with an output pointer and once with nullptr, and both must give the same
  // verdict; the sum is checked only on success.
  for (const Case& c : cases) {
    uint64_t out = 0xdead;
    EXPECT_EQ(zkcrash_async_address_apply_offset(c.base, c.offset, &out), c.ok) << c.base << " " << c.offset;
    if (c.ok) {
      EXPECT_EQ(out, c.sum);
    }
    EXPECT_EQ(zkcrash_async_address_apply_offset(c.base, c.offset, nullptr), c.ok);
  }
}

TEST(AsyncPrimitives, StrncmpMemcpyMemset) {
  // With n = 6 the extra X is never reached; with 7 the shorter string's terminator sorts first.
  EXPECT_EQ(zkcrash_async_strncmp("__TEXT", "__TEXTX", 6), 0);
  EXPECT_LT(zkcrash_async_strncmp("__TEXT", "__TEXTX", 7), 0);
  EXPECT_EQ(zkcrash_async_strncmp("ab", "ab", 16), 0);
  EXPECT_EQ(zkcrash_async_strncmp("\xff", "a", 1), 0xff - 'a');  // bytes compared unsigned
  // A count of zero compares nothing and reports equality.
  EXPECT_EQ(zkcrash_async_strncmp("abc", "xyz", 0), 0);

  char dest[6] = "-----";
  EXPECT_EQ(zkcrash_async_memcpy(dest, "abc", 3), dest);
  EXPECT_STREQ(dest, "abc--");
  // 0x178 is cut to its low byte 0x78, the character x, which replaces the first two bytes.
  EXPECT_EQ(zkcrash_async_memset(dest, 0x178, 2), dest);  // the low byte only
  EXPECT_EQ(std::string(dest, 5), "xxc--");
}

TEST(AsyncPrimitives, ByteOrders) {
  // The direct table returns values unchanged and the swapped one reverses their bytes, at 16, 32
  // and 64 bits; swap is called with both 32- and 64-bit arguments.
  const zkcrash_async_byteorder* direct = zkcrash_async_byteorder_direct();
  const zkcrash_async_byteorder* swapped = zkcrash_async_byteorder_swapped();
  EXPECT_EQ(direct->swap16(0x1234), 0x1234);
  EXPECT_EQ(direct->swap(uint32_t{0x12345678}), 0x12345678u);
  EXPECT_EQ(swapped->swap16(0x1234), 0x3412);
  EXPECT_EQ(swapped->swap(uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(swapped->swap(uint64_t{0x0102030405060708}), 0x0807060504030201ull);
}

TEST(AsyncPrimitives, ThreadSelfIsTheKernelThreadId) {
  // The shim returns the kernel's thread id, the same number gettid gives.
  EXPECT_EQ(zk_mach_thread_self(), static_cast<thread_t>(syscall(SYS_gettid)));
}

TEST(TaskMemory, ReadsAndTheirFailureCodes) {
  // Three pages: the first readable with each byte set to its index times 7, the second made
  // inaccessible, the third unmapped, so each failure code has a known address.
  Pages pages(3);
  for (size_t i = 0; i < pages.size(); ++i) pages.data()[i] = static_cast<uint8_t>(i * 7);
  const uint64_t page = Pages::page();
  pages.Protect(1, PROT_NONE);
  pages.Unmap(2);
  task_t self = mach_task_self();

  uint8_t buf[16];
  // The read starts at address plus offset 8, so buf must match bytes 8 to 15.
  EXPECT_EQ(zkcrash_async_task_memcpy(self, pages.address(), 8, buf, 8), ZKCRASH_ESUCCESS);
  EXPECT_EQ(0, memcmp(buf, pages.data() + 8, 8));
  // Crossing into the protected page, and inside it: access denied.
  EXPECT_EQ(zkcrash_async_task_memcpy(self, pages.address() + page - 4, 0, buf, 8), ZKCRASH_EACCESS);
  EXPECT_EQ(zkcrash_async_task_memcpy(self, pages.address() + page, 0, buf, 1), ZKCRASH_EACCESS);
  // Unmapped: not found, not the unknown error.
  EXPECT_EQ(zkcrash_async_task_memcpy(self, pages.address() + 2 * page, 0, buf, 1), ZKCRASH_ENOTFOUND);
  // A low address near zero is not mapped and reports ENOTFOUND like the unmapped page.
  EXPECT_EQ(zkcrash_async_task_memcpy(self, 0x10, 0, buf, 4), ZKCRASH_ENOTFOUND);
  // address + offset overflowing either way.
  EXPECT_EQ(zkcrash_async_task_memcpy(self, UINT64_MAX, 1, buf, 1), ZKCRASH_ENOMEM);
  EXPECT_EQ(zkcrash_async_task_memcpy(self, 0, -1, buf, 1), ZKCRASH_ENOMEM);

  uint32_t value = 0x11223344;
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64 = 0;
  uint64_t wide = 0x0102030405060708;
  auto at = reinterpret_cast<uint64_t>(&value);
  // value sits in memory little-endian as 44 33 22 11, so the byte at offset 1 is 0x33.
  EXPECT_EQ(zkcrash_async_task_read_uint8(self, at, 1, &u8), ZKCRASH_ESUCCESS);
  EXPECT_EQ(u8, 0x33);
  // Offset 2 gives the bytes 22 11, read natively as 0x1122 and swapped to 0x2211.
  EXPECT_EQ(zkcrash_async_task_read_uint16(self, zkcrash_async_byteorder_swapped(), at, 2, &u16), ZKCRASH_ESUCCESS);
  EXPECT_EQ(u16, 0x2211);
  // A negative offset goes back from at + 2 to value itself, read unswapped.
  EXPECT_EQ(zkcrash_async_task_read_uint32(self, zkcrash_async_byteorder_direct(), at + 2, -2, &u32), ZKCRASH_ESUCCESS);
  EXPECT_EQ(u32, 0x11223344u);
  EXPECT_EQ(zkcrash_async_task_read_uint64(self, zkcrash_async_byteorder_swapped(), reinterpret_cast<uint64_t>(&wide), 0, &u64),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(u64, 0x0807060504030201ull);
  // Typed reads pass the memcpy failure code through unchanged.
  EXPECT_EQ(zkcrash_async_task_read_uint32(self, zkcrash_async_byteorder_direct(), pages.address() + 2 * page, 0, &u32),
            ZKCRASH_ENOTFOUND);
}

TEST(TaskMemory, UnknownKernelErrorIsLogged) {
  // A task that does not exist: the kernel's answer is neither of the two
  // address failures.
  StderrCapture capture;
  uint8_t b;
  // The kernel's raw error number is mapped to EUNKNOWN and written into the log line.
  EXPECT_EQ(zkcrash_async_task_memcpy(0x3fffff, reinterpret_cast<uint64_t>(&b), 0, &b, 1), ZKCRASH_EUNKNOWN);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(zktest::WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_task_memcpy: Unexpected error from vm_read_overwrite: 4");
}

// A pipe whose read end collects what the file writes.
struct Pipe {
  int fds[2];
  // Nonblocking, so Drain stops once the pipe is empty instead of waiting.
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
  ~Pipe() {
    close(fds[0]);
    // A write end set to -1 was already closed through zkcrash_async_file_close and must not be
    // closed twice.
    if (fds[1] >= 0) close(fds[1]);
  }
  size_t Drain() {
    char buf[4096];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) total += static_cast<size_t>(n);
    return total;
  }
};

// Writes fill a 256-byte buffer: exactly 256 stays buffered, one more byte first sends the full
// buffer and then buffers the new byte, and a piece larger than the buffer goes straight to the
// descriptor.
TEST(AsyncFile, BufferBoundaryAt256) {
  Pipe p;
  zkcrash_async_file file;
  ASSERT_TRUE(zkcrash_async_file_init(&file, p.fds[1], 0));
  std::string data(300, 'x');
  ASSERT_TRUE(zkcrash_async_file_write(&file, data.data(), 256));
  EXPECT_EQ(file.buflen, 256u);
  EXPECT_EQ(p.Drain(), 0u);  // all of it buffered
  ASSERT_TRUE(zkcrash_async_file_write(&file, data.data(), 1));
  EXPECT_EQ(p.Drain(), 256u);  // the full buffer went out first
  EXPECT_EQ(file.buflen, 1u);
  ASSERT_TRUE(zkcrash_async_file_flush(&file));
  EXPECT_EQ(p.Drain(), 1u);

  ASSERT_TRUE(zkcrash_async_file_write(&file, data.data(), 257));
  EXPECT_EQ(file.buflen, 0u);
  EXPECT_EQ(p.Drain(), 257u);  // straight to the descriptor
  EXPECT_EQ(file.total_bytes, 0u);  // counted only with a limit
  ASSERT_TRUE(zkcrash_async_file_close(&file));
  // The file's close already closed the write end; -1 keeps Pipe's destructor from closing it
  // again.
  p.fds[1] = -1;
}

// With a limit of 100, 60 passes; 50 more would make 110 and is refused without buffering any of
// it; 40 then reaches exactly 100 and any further byte is refused.
TEST(AsyncFile, LimitRefusesTheWholePiece) {
  Pipe p;
  zkcrash_async_file file;
  zkcrash_async_file_init(&file, p.fds[1], 100);
  std::string data(60, 'y');
  EXPECT_TRUE(zkcrash_async_file_write(&file, data.data(), 60));
  EXPECT_FALSE(zkcrash_async_file_write(&file, data.data(), 50));
  EXPECT_EQ(file.total_bytes, 60u);
  EXPECT_EQ(file.buflen, 60u);
  EXPECT_TRUE(zkcrash_async_file_write(&file, data.data(), 40));  // exactly up to the limit
  EXPECT_FALSE(zkcrash_async_file_write(&file, data.data(), 1));
  // The running total of 100 plus SIZE_MAX would wrap to 99, yet the piece is still refused.
  EXPECT_FALSE(zkcrash_async_file_write(&file, data.data(), SIZE_MAX));  // no wrap-around
  ASSERT_TRUE(zkcrash_async_file_flush(&file));
  EXPECT_EQ(p.Drain(), 100u);
}

TEST(AsyncFile, WriteAndCloseFailuresAreLogged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // With the read end closed, a write would raise SIGPIPE and end the test process; ignoring it
  // turns the failure into EPIPE.
  signal(SIGPIPE, SIG_IGN);
  zkcrash_async_file file;
  zkcrash_async_file_init(&file, fds[1], 0);
  StderrCapture capture;
  // The three bytes only reach the buffer, so the write succeeds and the broken pipe shows up at
  // the flush.
  EXPECT_TRUE(zkcrash_async_file_write(&file, "abc", 3));
  EXPECT_FALSE(zkcrash_async_file_flush(&file));
  EXPECT_FALSE(zkcrash_async_file_close(&file));  // the flush fails: not closed
  close(fds[1]);
  zkcrash_async_file closed;
  zkcrash_async_file_init(&closed, fds[1], 0);
  EXPECT_FALSE(zkcrash_async_file_close(&closed));  // nothing to flush, close fails
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(zktest::WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_file_flush: Error occured writing to crash log: Broken pipe");
  // close flushes first and logs the same flush failure a second time.
  EXPECT_EQ(zktest::WithoutLine(lines[1]), zktest::WithoutLine(lines[0]));
  EXPECT_EQ(zktest::WithoutLine(lines[2]),
            "[ZKCrashReporter] zkcrash_async_file_close: Error closing file: Bad file descriptor");
}

TEST(AsyncPrimitives, WriteFullyReportsFailure) {
  // An invalid descriptor gives a negative result.
  EXPECT_LT(zkcrash_async_write_fully(-1, "x", 1), 0);
  Pipe p;
  std::string data(1000, 'z');
  // 1000 bytes fit in the pipe's buffer, so the nonblocking write end takes them all.
  EXPECT_GE(zkcrash_async_write_fully(p.fds[1], data.data(), data.size()), 0);
  EXPECT_EQ(p.Drain(), 1000u);
}

}  // namespace
