/*
 * Implements the async-signal-safe helpers declared in the header. A bounded printf-style
 * formatter writes through a Sink that is clipped to the caller's buffer, and the log and
 * assertion writers send its output in pieces straight to descriptor 2 from fixed 128-byte stack
 * buffers. Overflow-checked address arithmetic guards every task memory read. All the task readers
 * funnel through zkcrash_async_task_memcpy, which maps kernel return codes to crash-reporter
 * errors, and the typed readers then apply a byte-order table. Plain byte loops stand in for the C
 * library's copy, fill and compare routines.
 */
#include "crashreporter/async/zkcrash_async.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The direct functions return their input unchanged, and the swapped ones reverse the byte order:
// swapped16(0x1234) is 0x3412, and swapped32(0x11223344) is 0x44332211.
uint16_t direct16(uint16_t v) { return v; }
uint32_t direct32(uint32_t v) { return v; }
uint64_t direct64(uint64_t v) { return v; }
uint16_t swapped16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swapped32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swapped64(uint64_t v) { return __builtin_bswap64(v); }

constexpr zkcrash_async_byteorder kDirect = {direct16, direct32, direct64};
constexpr zkcrash_async_byteorder kSwapped = {swapped16, swapped32, swapped64};

// Output of the formatter: stores up to size - 1 characters.
struct Sink {
  char* buffer;
  size_t size;
  size_t used;

  void put(char c) {
    // The test used + 1 < size keeps the last byte free for the terminator that
    // zkcrash_async_vformat writes at buffer[used]. With size 4, only three characters are stored,
    // and any further ones are dropped silently.
    if (used + 1 < size) buffer[used++] = c;
  }
  void repeat(char c, int n) {
    for (int i = 0; i < n; ++i) put(c);
  }
};

// Digits of value in the base, most significant first, into out (at least
// 24 bytes); returns the count.
int to_digits(unsigned long long value, unsigned base, bool upper, char* out) {
  // Digits are produced least significant first into tmp and then reversed into out: 26 in base 16
  // fills tmp with 'a', '1' and out with "1a". The do-while emits a single '0' for value 0, and 24
  // bytes cover the 22 octal digits of the largest 64-bit value.
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

void put_number(Sink& sink, unsigned long long magnitude, bool negative, unsigned base, bool upper,
                const char* prefix, bool left, bool zero, int width) {
  char digits[24];
  int n = to_digits(magnitude, base, upper, digits);
  // The sign counts toward the prefix, so padding is computed on the full field. For -42 with
  // width 6, n is 2, prefix_len is 1 and pad is 3, giving "   -42", or "-00042" with zero padding,
  // because the zeros go after the sign and prefix but before the digits.
  int prefix_len = static_cast<int>(strlen(prefix)) + (negative ? 1 : 0);
  int pad = width > n + prefix_len ? width - n - prefix_len : 0;
  if (!left && !zero) sink.repeat(' ', pad);
  if (negative) sink.put('-');
  for (const char* p = prefix; *p; ++p) sink.put(*p);
  if (!left && zero) sink.repeat('0', pad);
  for (int i = 0; i < n; ++i) sink.put(digits[i]);
  if (left) sink.repeat(' ', pad);
}

// The result of the write is discarded, so a failed or closed descriptor 2 only loses the text.
void write_piece(const char* text, size_t length) {
  (void)zkcrash_async_write_fully(STDERR_FILENO, text, length);
}

}  // namespace

// Both tables are constant objects with static storage, so callers may keep the returned pointers
// for the life of the process.
const zkcrash_async_byteorder* zkcrash_async_byteorder_direct() { return &kDirect; }
const zkcrash_async_byteorder* zkcrash_async_byteorder_swapped() { return &kSwapped; }

size_t zkcrash_async_vformat(char* buffer, size_t size, const char* format, va_list args) {
  Sink sink{buffer, size, 0};
  // With size 0 there is no room even for the terminator, so the buffer is never touched and 0 is
  // returned.
  if (size == 0) return 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.put(*p);
      continue;
    }
    // start keeps the position of the '%', so an unknown conversion can be copied out as written.
    // The flags that follow may repeat and may come in any order.
    const char* start = p++;
    bool left = false, zero = false, alt = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alt = true;
      else break;
    }
    int width = 0;
    if (*p == '*') {
      // A '*' width is taken from the argument list before the conversion's own argument. A
      // negative value selects left alignment and uses its magnitude as the width.
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9' && width < 1000) width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        // A '*' precision may be negative; the 's' conversion then treats it as no precision,
        // because it only limits when precision >= 0. The numeric conversions parse a precision
        // but never use it.
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9' && precision < 100000) precision = precision * 10 + (*p++ - '0');
      }
    }
    // Left alignment overrides zero padding, so "%-05d" pads with spaces after the digits.
    if (left) zero = false;
    enum { kInt, kChar, kShort, kLong, kLongLong, kSize } length = kInt;
    if (*p == 'h') {
      // For hh, the ++p inside the conditional skips one 'h' and the ++p below skips the other. j
      // maps to long long, while z and t both map to the size-sized types.
      length = p[1] == 'h' ? (++p, kChar) : kShort;
      ++p;
    } else if (*p == 'l') {
      length = p[1] == 'l' ? (++p, kLongLong) : kLong;
      ++p;
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      length = *p == 'j' ? kLongLong : kSize;
      ++p;
    }
    char conv = *p;
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        switch (length) {
          case kLong: v = va_arg(args, long); break;
          case kLongLong: v = va_arg(args, long long); break;
          case kSize: v = va_arg(args, ssize_t); break;
          // Short and char arguments arrive promoted to int, so they are read as int and cut back
          // to their own width to recover the sign: 0xFF read under hh becomes -1.
          case kShort: v = static_cast<short>(va_arg(args, int)); break;
          case kChar: v = static_cast<signed char>(va_arg(args, int)); break;
          default: v = va_arg(args, int); break;
        }
        // The magnitude is formed in unsigned arithmetic, so the most negative long long yields
        // 9223372036854775808 without signed overflow.
        unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
        put_number(sink, mag, v < 0, 10, false, "", left, zero, width);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        switch (length) {
          case kLong: v = va_arg(args, unsigned long); break;
          case kLongLong: v = va_arg(args, unsigned long long); break;
          case kSize: v = va_arg(args, size_t); break;
          case kShort: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case kChar: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          default: v = va_arg(args, unsigned); break;
        }
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        const char* prefix = "";
        // The 0x prefix is added only for a nonzero value, while octal gets a leading 0 whenever #
        // is set.
        if (alt && v != 0 && base == 16) prefix = conv == 'X' ? "0X" : "0x";
        if (alt && base == 8) prefix = "0";
        put_number(sink, v, false, base, conv == 'X', prefix, left, zero, width);
        break;
      }
      case 'p': {
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        put_number(sink, v, false, 16, false, "0x", left, zero, width);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        int n = 0;
        while (s[n] != '\0' && (precision < 0 || n < precision)) ++n;
        // The width counts the characters actually printed after precision has cut the string.
        // Because precision stops the scan, s need not be terminated within that many bytes.
        int pad = width > n ? width - n : 0;
        if (!left) sink.repeat(' ', pad);
        for (int i = 0; i < n; ++i) sink.put(s[i]);
        if (left) sink.repeat(' ', pad);
        break;
      }
      case 'c': {
        int pad = width > 1 ? width - 1 : 0;
        if (!left) sink.repeat(' ', pad);
        sink.put(static_cast<char>(va_arg(args, int)));
        if (left) sink.repeat(' ', pad);
        break;
      }
      case '%':
        sink.put('%');
        break;
      default:
        // Not a conversion we know: keep the text as written.
        for (const char* q = start; q <= p && *q != '\0'; ++q) sink.put(*q);
        // When the format ends inside a directive, p rests on the terminator. Stepping back lets
        // the loop's ++p land on it and end the loop instead of reading past it. For "ab%q", the
        // text "%q" is copied out unchanged.
        if (*p == '\0') --p;
        break;
    }
  }
  // used never exceeds size - 1, so the terminator always fits.
  buffer[sink.used] = '\0';
  return sink.used;
}

size_t zkcrash_async_format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = zkcrash_async_vformat(buffer, size, format, args);
  va_end(args);
  return n;
}

void zkcrash_async_log_line(const char* name, int line, const char* format, ...) {
  char buffer[128];
  static const char kPrefix[] = "[ZKCrashReporter] ";
  // The line is written as separate pieces directly to the descriptor. The same stack buffer is
  // reused, first for ":line: " and then for the message.
  write_piece(kPrefix, sizeof(kPrefix) - 1);
  if (name != nullptr) write_piece(name, strlen(name));
  write_piece(buffer, zkcrash_async_format(buffer, sizeof(buffer), ":%d: ", line));
  va_list args;
  va_start(args, format);
  size_t n = zkcrash_async_vformat(buffer, sizeof(buffer), format, args);
  va_end(args);
  write_piece(buffer, n);
  write_piece("\n", 1);
}

void zkcrash_async_assert_fail(const char* expr, const char* function, const char* file, int line) {
  char buffer[128];
  static const char kHead[] = "Assertion failed: (";
  write_piece(kHead, sizeof(kHead) - 1);
  // expr must be non-null, since its length is taken directly with strlen.
  write_piece(expr, strlen(expr));
  write_piece(buffer, zkcrash_async_format(buffer, sizeof(buffer), "), function %s, file %s, line %d.\n",
                                           function, file, line));
  // abort() ends the process, so the function never returns, matching its noreturn declaration.
  abort();
}

const char* zkcrash_async_last_path_component(const char* path) {
  if (path == nullptr) return nullptr;
  // last starts at path, so a path without '/' is returned whole. For "/usr/lib/libc.dylib" it
  // ends on "libc.dylib", and a path with a trailing slash yields its empty terminator.
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') last = p + 1;
  return last;
}

const char* zkcrash_async_strerror(int error) {
  // A null description for an unrecognised value is replaced by a fixed text, so callers always
  // get a printable string.
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}

bool zkcrash_async_address_apply_offset(zk_vm_address_t base, zk_vm_off_t offset,
                                        zk_vm_address_t* result) {
  zk_vm_address_t sum;
  // Positive offsets use the builtin overflow test: base 0xFFFFFFFFFFFFFFF0 plus 0x20 fails rather
  // than wrapping.
  if (offset >= 0) {
    if (__builtin_add_overflow(base, static_cast<zk_vm_address_t>(offset), &sum)) return false;
  } else {
    // The magnitude of the most negative offset still fits in 64 unsigned bits.
    zk_vm_address_t magnitude = 0ull - static_cast<zk_vm_address_t>(offset);
    // Negative offsets must not take the address below zero. Base 0x1000 with offset -0x10 gives
    // 0xFF0, while offset -0x2000 fails.
    if (magnitude > base) return false;
    sum = base - magnitude;
  }
  // result may be null when the caller only wants the range check.
  if (result != nullptr) *result = sum;
  return true;
}

thread_t zk_mach_thread_self() {
  thread_t self = mach_thread_self();
  // mach_thread_self adds a send right to the port. Releasing it right away leaves the name usable
  // for this thread, without a reference that the caller must drop.
  mach_port_deallocate(mach_task_self(), self);
  return self;
}

zkcrash_error_t zkcrash_async_task_memcpy(task_t task, zk_vm_address_t address, zk_vm_off_t offset,
                                          void* dest, zk_vm_size_t length) {
  zk_vm_address_t target;
  // An address plus offset that wraps is reported as missing memory rather than read.
  if (!zkcrash_async_address_apply_offset(address, offset, &target)) return ZKCRASH_ENOMEM;
  mach_vm_size_t read = 0;
  kern_return_t kr =
      mach_vm_read_overwrite(task, target, length, reinterpret_cast<mach_vm_address_t>(dest), &read);
  // The kernel codes for an unmapped address and for a protection failure map to distinct errors
  // so callers can tell them apart. Any other code is logged and reported as unknown.
  switch (kr) {
    case KERN_SUCCESS: return ZKCRASH_ESUCCESS;
    case KERN_INVALID_ADDRESS: return ZKCRASH_ENOTFOUND;
    case KERN_PROTECTION_FAILURE: return ZKCRASH_EACCESS;
    default:
      ZKCRASH_ASYNC_LOG("Unexpected error from vm_read_overwrite: %d", kr);
      return ZKCRASH_EUNKNOWN;
  }
}

zkcrash_error_t zkcrash_async_task_read_uint8(task_t task, zk_vm_address_t address,
                                              zk_vm_off_t offset, uint8_t* result) {
  return zkcrash_async_task_memcpy(task, address, offset, result, sizeof(*result));
}

zkcrash_error_t zkcrash_async_task_read_uint16(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint16_t* result) {
  uint16_t raw;
  zkcrash_error_t err = zkcrash_async_task_memcpy(task, address, offset, &raw, sizeof(raw));
  // The result is written only on success and passes through the byte-order table, so with the
  // swapped table a value stored in the other byte order comes back in host order.
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap16(raw);
  return err;
}

zkcrash_error_t zkcrash_async_task_read_uint32(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint32_t* result) {
  uint32_t raw;
  zkcrash_error_t err = zkcrash_async_task_memcpy(task, address, offset, &raw, sizeof(raw));
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap32(raw);
  return err;
}

zkcrash_error_t zkcrash_async_task_read_uint64(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint64_t* result) {
  uint64_t raw;
  zkcrash_error_t err = zkcrash_async_task_memcpy(task, address, offset, &raw, sizeof(raw));
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap64(raw);
  return err;
}

void* zkcrash_async_memcpy(void* dest, const void* source, size_t n) {
  // Bytes are stored one at a time through a volatile pointer, so the loop does not depend on any
  // library routine.
  auto* d = static_cast<volatile uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

void* zkcrash_async_memset(void* buffer, int value, size_t n) {
  auto* b = static_cast<volatile uint8_t*>(buffer);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(value);
  return buffer;
}

int zkcrash_async_strncmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    // Bytes compare as unsigned, so 0x80 sorts after 'a'. The walk stops at the first difference,
    // at a shared terminator, or after n bytes; n of 0 gives 0.
    if (ca != cb) return ca - cb;
    if (ca == '\0') return 0;
  }
  return 0;
}

ssize_t zkcrash_async_write_fully(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  size_t left = length;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    // A return of 0 counts as failure, so the loop cannot spin forever. An interrupted write is
    // retried from the same position, and a partial write advances p and left.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Success reports the full requested length, since the loop only exits once every byte has been
  // written.
  return static_cast<ssize_t>(length);
}
