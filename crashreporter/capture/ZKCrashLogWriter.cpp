/*
 * Writes a crash report as a binary file. The file holds a fixed header, then protobuf-encoded
 * messages for report, system, machine, app and process info, then one message per thread with its
 * walked frames, the loaded images, any uncaught exception, the signal and custom data.
 * zkcrash_log_writer_init gathers process and machine facts beforehand into heap copies owned by
 * the writer, and set_custom_data and set_exception add more. zkcrash_log_writer_write runs at
 * crash time: it suspends the other threads, streams everything through a Sink and resumes them,
 * and zkcrash_log_writer_free later releases the copies. Every nested message goes through
 * pack_message in two passes, one that measures with a NULL output and one that writes.
 */
#include "crashreporter/capture/ZKCrashLogWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "crashreporter/async/zkcrash_async_symbol.h"
#include "crashreporter/async/zkframe_cursor.h"
#include "crashreporter/report/ZKCrashProcessInfo.h"
#include "crashreporter/report/zkcrash_report_format.h"
#include "crashreporter/report/zkcrash_sysctl.h"
#include "platform/mach/zk_thread.h"

namespace {

// ---------------------------------------------------------------- names

const char* const kSignalNames[] = {
    nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGEMT",
    "SIGFPE",  "SIGKILL", "SIGBUS",    "SIGSEGV", "SIGSYS",    "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGURG",  "SIGSTOP", "SIGTSTP",   "SIGCONT", "SIGCHLD",   "SIGTTIN", "SIGTTOU", "SIGIO",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGINFO", "SIGUSR1", "SIGUSR2"};

// One entry of kCodeNames: a signal number in kSignalNames' numbering (4 is the SIGILL slot), a
// code value and its printed name.
struct CodeName {
  int signo, code;
  const char* name;
};
// zkcrash_signal_code_name searches this table linearly; a pair that is not listed yields NULL,
// which write_signal turns into a '#' number.
const CodeName kCodeNames[] = {
    {4, 0, "ILL_NOOP"},    {4, 1, "ILL_ILLOPC"},  {4, 2, "ILL_ILLTRP"},  {4, 3, "ILL_PRVOPC"},
    {4, 4, "ILL_ILLOPN"},  {4, 5, "ILL_ILLADR"},  {4, 6, "ILL_PRVREG"},  {4, 7, "ILL_COPROC"},
    {4, 8, "ILL_BADSTK"},  {8, 0, "FPE_NOOP"},    {8, 1, "FPE_FLTDIV"},  {8, 2, "FPE_FLTOVF"},
    {8, 3, "FPE_FLTUND"},  {8, 4, "FPE_FLTRES"},  {8, 5, "FPE_FLTINV"},  {8, 6, "FPE_FLTSUB"},
    {8, 7, "FPE_INTDIV"},  {8, 8, "FPE_INTOVF"},  {11, 0, "SEGV_NOOP"},  {11, 1, "SEGV_MAPERR"},
    {11, 2, "SEGV_ACCERR"}, {10, 0, "BUS_NOOP"},  {10, 1, "BUS_ADRALN"}, {10, 2, "BUS_ADRERR"},
    {10, 3, "BUS_OBJERR"}, {5, 0, "#0"},          {5, 1, "TRAP_BRKPT"},  {5, 2, "TRAP_TRACE"},
    {6, 0, "#0"},
};

// "#" and a decimal number, into a buffer of at least 13 bytes.
void hash_number(char* out, int value) {
  // Twelve slots are more than the ten digits any 32-bit magnitude needs.
  char digits[12];
  int n = 0;
  // The magnitude is computed in unsigned arithmetic so INT_MIN negates without overflow; -45
  // gives 45, and the '-' is added below, producing "#-45".
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  // Digits come out least significant first and are reversed when copied; the do-while makes value
  // 0 produce "#0". The longest output, "#-2147483648" plus NUL, is 13 bytes.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t o = 0;
  out[o++] = '#';
  if (value < 0) out[o++] = '-';
  while (n > 0) out[o++] = digits[--n];
  out[o] = '\0';
}

// ---------------------------------------------------------------- output

// The output the encoder writes to. Once the file refuses a piece, every
// later piece is refused too: a report with a hole in it would not decode,
// and a clean cut at least keeps what came before.
struct Sink {
  zkcrash_async_file* file;
  bool failed;
};

// The write callback handed to the encoder, with a Sink as its context. Only the first failure
// logs, because every later call returns at the failed check.
bool sink_write(void* context, const void* data, size_t length) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->failed) return false;
  if (!zkcrash_async_file_write(sink->file, data, length)) {
    sink->failed = true;
    ZKCRASH_ASYNC_LOG_AS("zkcrash_log_writer_write",
                         "The report reached its size limit or could not be written; it ends here");
    return false;
  }
  return true;
}

typedef const zkcrash_writer_output* Out;

// Returns the encoded length of one field; callers add these up, so a body's sum equals what its
// writing pass emits.
size_t pack(Out out, uint32_t id, zkcrash_protobuf_c_type type, const void* value) {
  return zkcrash_writer_pack(out, id, type, value);
}
// Each typed wrapper copies its argument into a local so that pack can take its address whatever
// the field's C type.
size_t pack_u64(Out out, uint32_t id, uint64_t v) { return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_UINT64, &v); }
size_t pack_u32(Out out, uint32_t id, uint32_t v) { return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_UINT32, &v); }
size_t pack_bool(Out out, uint32_t id, bool v) {
  // protobuf-c's bool is an int-sized value.
  int b = v ? 1 : 0;
  return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_BOOL, &b);
}
size_t pack_enum(Out out, uint32_t id, int v) { return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_ENUM, &v); }
size_t pack_str(Out out, uint32_t id, const char* s) { return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_STRING, s); }
size_t pack_bytes(Out out, uint32_t id, const zkcrash_writer_bytes& b) {
  return pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_BYTES, &b);
}

// A nested message: measure the body, write the field head, write the body.
template <typename Body>
size_t pack_message(Out out, uint32_t id, Body body) {
  // The first pass, body(nullptr), only measures; that length becomes the field's length prefix,
  // truncated to 32 bits.
  const uint32_t size = static_cast<uint32_t>(body(nullptr));
  size_t n = pack(out, id, ZKCRASH_PROTOBUF_C_TYPE_MESSAGE, &size);
  // The body runs a second time only when writing. Both runs must yield the same size, or the
  // prefix disagrees with the bytes that follow. The return value is the head plus the body, so an
  // enclosing message can measure it.
  if (out != nullptr) body(out);
  return n + size;
}

size_t write_processor(Out out, uint64_t type, uint64_t subtype) {
  // Encoding 1 plus type and subtype; this processor body is shared by machine info and every
  // binary image.
  size_t n = pack_enum(out, ZKCRASH_REPORT_PROCESSOR_ENCODING_ID, 1);  // TYPE_ENCODING_MACH
  n += pack_u64(out, ZKCRASH_REPORT_PROCESSOR_TYPE_ID, type);
  n += pack_u64(out, ZKCRASH_REPORT_PROCESSOR_SUBTYPE_ID, subtype);
  return n;
}

// ---------------------------------------------------------------- frames

struct SymbolCopy {
  // found stays false when the lookup never calls back, and then no Symbol message is written.
  bool found;
  zk_vm_address_t start;
  char name[ZKCRASH_ASYNC_SYMBOL_NAME_MAX + 1];
};

void copy_symbol(zk_vm_address_t address, const char* name, void* context) {
  auto* s = static_cast<SymbolCopy*>(context);
  s->found = true;
  s->start = address;
  size_t i = 0;
  // Copies at most ZKCRASH_ASYNC_SYMBOL_NAME_MAX bytes; a longer name is cut there and still
  // terminated in name's extra byte.
  for (; name[i] != '\0' && i < ZKCRASH_ASYNC_SYMBOL_NAME_MAX; ++i) s->name[i] = name[i];
  s->name[i] = '\0';
}

struct WriteContext {
  zkcrash_log_writer* writer;
  zkcrash_async_image_list* images;
  zkcrash_async_symbol_cache* cache;
};

// The symbol is looked up once per frame and its copy both measured and
// written, so the declared Symbol size always matches the body. A caller's
// frame holds a return address, which after a call that never returns
// (abort, a throw) is the first byte of the next function: its symbol is
// looked up at the byte before, inside the call.
size_t write_frame(Out out, const WriteContext& ctx, uint64_t pc, bool returnAddress) {
  size_t n = pack_u64(out, ZKCRASH_REPORT_STACKFRAME_PC_ID, pc);
  // Return address 0x4010, for example, is looked up at 0x400f, while the PC field above keeps
  // 0x4010; frame 0's pc and a pc of 0 are looked up as is.
  const uint64_t at = returnAddress && pc > 0 ? pc - 1 : pc;
  SymbolCopy sym;
  sym.found = false;
  // Image lookup and symbol search run between set_reading true and false on the image list, as
  // the image loop in zkcrash_log_writer_write does too.
  zkcrash_async_image_list_set_reading(ctx.images, true);
  zkcrash_async_image* image = zkcrash_async_image_containing_address(ctx.images, at);
  // A symbol_strategy of 0 skips the search, so frames carry only their PC.
  if (image != nullptr && ctx.writer->symbol_strategy != 0)
    zkcrash_async_find_symbol(image, ctx.writer->symbol_strategy, ctx.cache, at, copy_symbol, &sym);
  zkcrash_async_image_list_set_reading(ctx.images, false);
  if (sym.found) {
    n += pack_message(out, ZKCRASH_REPORT_STACKFRAME_SYMBOL_ID, [&](Out o) {
      return pack_str(o, ZKCRASH_REPORT_SYMBOL_NAME_ID, sym.name) +
             pack_u64(o, ZKCRASH_REPORT_SYMBOL_START_ADDRESS_ID, sym.start);
    });
  }
  return n;
}

size_t write_registers(Out out, zkframe_cursor* cursor) {
  size_t n = 0;
  // Writes each register slot the state reports, in index order.
  const size_t count = zkframe_cursor_get_regcount(cursor);
  for (size_t r = 0; r < count; ++r) {
    zkcrash_greg_t value = 0;
    zkframe_error_t err = zkframe_cursor_get_reg(cursor, static_cast<zkcrash_regnum_t>(r), &value);
    // A register the frame lacks is still written, with value 0, so each index below count appears
    // once; the failure is logged on the writing pass only.
    if (err != ZKFRAME_ESUCCESS) {
      if (out != nullptr)
        ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_thread_registers", "Could not fetch register %i value: %s",
                             static_cast<int>(r), zkframe_error_string(err));
      value = 0;
    }
    const char* name = zkframe_cursor_get_regname(cursor, static_cast<zkcrash_regnum_t>(r));
    n += pack_message(out, ZKCRASH_REPORT_THREAD_REGISTERS_ID, [&](Out o) {
      return pack_str(o, ZKCRASH_REPORT_THREAD_REGISTER_NAME_ID, name != nullptr ? name : "") +
             pack_u64(o, ZKCRASH_REPORT_THREAD_REGISTER_VALUE_ID, value);
    });
  }
  return n;
}

// One thread's body. The state is NULL when it could not be read: the
// thread is then written without frames rather than walked from unset
// registers. Diagnostics are logged on the writing pass only.
size_t write_thread_body(Out out, const WriteContext& ctx, uint32_t number, bool crashed,
                         const zkcrash_async_thread_state* state) {
  size_t n = pack_u32(out, ZKCRASH_REPORT_THREAD_THREAD_NUMBER_ID, number);
  n += pack_bool(out, ZKCRASH_REPORT_THREAD_CRASHED_ID, crashed);
  if (state == nullptr) return n;

  zkframe_cursor cursor;
  // The cursor walks the thread inside this task and holds its own task reference until
  // zkframe_cursor_free below.
  zkframe_error_t err = zkframe_cursor_init(&cursor, mach_task_self(), state, ctx.images);
  if (err != ZKFRAME_ESUCCESS) {
    if (out != nullptr)
      ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_thread", "An error occured initializing the frame cursor: %s",
                           zkframe_error_string(err));
    return n;
  }
  size_t frames = 0;
  // The cursor's first step yields the given state itself, so frame 0 is the thread's own PC. The
  // loop stops at ZKCRASH_WRITER_MAX_FRAMES or at the first error, with ENOFRAME as the normal end
  // of the stack.
  while (frames < ZKCRASH_WRITER_MAX_FRAMES && (err = zkframe_cursor_next(&cursor)) == ZKFRAME_ESUCCESS) {
    // Only the crashed thread gets a register dump, taken at frame 0, which holds the full
    // captured state; frames from the frame-pointer reader carry only FP and IP.
    if (crashed && frames == 0) n += write_registers(out, &cursor);
    zkcrash_greg_t pc = 0;
    zkframe_error_t perr = zkframe_cursor_get_reg(&cursor, ZKCRASH_REG_IP, &pc);
    if (perr != ZKFRAME_ESUCCESS) {
      if (out != nullptr)
        ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_thread", "Could not retrieve frame PC register: %s",
                             zkframe_error_string(perr));
      err = perr;
      break;
    }
    // Only frames after the first hold return addresses, hence frames > 0. This walk runs once per
    // pass, and both passes must give the same frames for the size to match.
    n += pack_message(out, ZKCRASH_REPORT_THREAD_FRAMES_ID, [&](Out o) { return write_frame(o, ctx, pc, frames > 0); });
    ++frames;
  }
  // Reaching the frame cap with frames still coming is reported as EUNKNOWN, so the log below
  // records the cut.
  if (frames == ZKCRASH_WRITER_MAX_FRAMES && err == ZKFRAME_ESUCCESS) err = ZKFRAME_EUNKNOWN;
  // ENOFRAME is the normal end of a walk and is not logged; any other reason is logged on the
  // writing pass.
  if (err != ZKFRAME_ENOFRAME && out != nullptr)
    ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_thread", "Terminated stack walking early: %s",
                         zkframe_error_string(err));
  zkframe_cursor_free(&cursor);
  return n;
}

size_t write_image(Out out, zkcrash_async_image* image) {
  size_t n = pack_u64(out, ZKCRASH_REPORT_BINARY_IMAGE_SIZE_ID, image->text_size);
  n += pack_u64(out, ZKCRASH_REPORT_BINARY_IMAGE_ADDR_ID, image->header_addr);
  n += pack_str(out, ZKCRASH_REPORT_BINARY_IMAGE_NAME_ID, image->name != nullptr ? image->name : "");
  if (image->format == ZKCRASH_ASYNC_IMAGE_ELF) {
    if (image->elf.has_build_id) {
      // An ELF build id is written as exactly 16 bytes.
      zkcrash_writer_bytes uuid = {16, image->elf.build_id};
      n += pack_bytes(out, ZKCRASH_REPORT_BINARY_IMAGE_UUID_ID, uuid);
    }
  } else {
    // For Mach-O, the UUID comes from the LC_UUID load command, whose 16 bytes follow the 4-byte
    // cmd and 4-byte cmdsize fields, hence cmd + 8.
    auto* cmd = static_cast<const uint8_t*>(zkcrash_async_macho_find_command(image, 0x1b /* LC_UUID */));
    if (cmd != nullptr) {
      zkcrash_writer_bytes uuid = {16, cmd + 8};
      n += pack_bytes(out, ZKCRASH_REPORT_BINARY_IMAGE_UUID_ID, uuid);
    }
  }
  // The CPU type and subtype are queried through the Mach-O accessors for ELF images too.
  const uint32_t type = static_cast<uint32_t>(zkcrash_async_macho_cpu_type(image));
  const uint32_t subtype = static_cast<uint32_t>(zkcrash_async_macho_cpu_subtype(image));
  n += pack_message(out, ZKCRASH_REPORT_BINARY_IMAGE_CODE_TYPE_ID,
                    [&](Out o) { return write_processor(o, type, subtype); });
  return n;
}

size_t write_signal(Out out, const zkcrash_log_signal_info* siginfo) {
  if (siginfo->bsd_info == nullptr)
    zkcrash_async_assert_fail("siginfo->bsd_info != ((void*)0)", "zkcrash_writer_write_signal",
                              "ZKCrashLogWriter.cpp", __LINE__);
  const zkcrash_log_bsd_signal_info* bsd = siginfo->bsd_info;
  // 16 bytes hold any "#" form from hash_number, which needs at most 13.
  char name_buf[16], code_buf[16];
  // An unnamed signal or code is logged on the writing pass and written as '#' plus its number;
  // signo 40, for example, is past kSignalNames and gives "#40".
  const char* name = zkcrash_signal_name(bsd->signo);
  if (name == nullptr) {
    if (out != nullptr)
      ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_signal", "Warning -- unhandled signal number (signo=%d). This is a bug.",
                           bsd->signo);
    hash_number(name_buf, bsd->signo);
    name = name_buf;
  }
  const char* code = zkcrash_signal_code_name(bsd->signo, bsd->code);
  if (code == nullptr) {
    if (out != nullptr)
      ZKCRASH_ASYNC_LOG_AS("zkcrash_writer_write_signal",
                           "Warning -- unhandled signal sicode (signo=%d, code=%d). This is a bug.", bsd->signo,
                           bsd->code);
    hash_number(code_buf, bsd->code);
    code = code_buf;
  }
  size_t n = pack_str(out, ZKCRASH_REPORT_SIGNAL_NAME_ID, name);
  n += pack_str(out, ZKCRASH_REPORT_SIGNAL_CODE_ID, code);
  n += pack_u64(out, ZKCRASH_REPORT_SIGNAL_ADDRESS_ID, reinterpret_cast<uintptr_t>(bsd->address));
  if (siginfo->mach_info != nullptr) {
    const zkcrash_log_mach_signal_info* m = siginfo->mach_info;
    n += pack_message(out, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_ID, [&](Out o) {
      // The type is sign-extended to 64 bits before the unsigned cast, so -1 becomes
      // 0xffffffffffffffff.
      size_t k = pack_u64(o, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_TYPE_ID, static_cast<uint64_t>(int64_t(m->type)));
      // Writes one repeated codes field per entry, in order.
      for (uint32_t i = 0; i < m->code_count; ++i)
        k += pack_u64(o, ZKCRASH_REPORT_SIGNAL_MACH_EXCEPTION_CODES_ID, static_cast<uint64_t>(m->code[i]));
      return k;
    });
  }
  return n;
}

// ---------------------------------------------------------------- init helpers

zkcrash_writer_bytes copy_text(const std::string& s) {
  // A NUL is appended but len counts only the text, so "abc" gives len 3 in a 4-byte block. On
  // malloc failure the field is {0, NULL}, which the optional fields treat as absent.
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p == nullptr) return {0, nullptr};
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return {s.size(), p};
}

// Resets the field after freeing, so set_custom_data and zkcrash_log_writer_free can call it on
// the same field without a double free.
void free_bytes(zkcrash_writer_bytes* b) {
  free(const_cast<void*>(b->data));
  b->data = nullptr;
  b->len = 0;
}

}  // namespace

const char* zkcrash_signal_name(int signo) {
  // 0, negative numbers and anything from 32 up give NULL; kSignalNames[0] is NULL as well.
  if (signo <= 0 || signo >= static_cast<int>(sizeof(kSignalNames) / sizeof(kSignalNames[0]))) return nullptr;
  return kSignalNames[signo];
}

const char* zkcrash_signal_code_name(int signo, int code) {
  for (const CodeName& c : kCodeNames)
    if (c.signo == signo && c.code == code) return c.name;
  return nullptr;
}

int zkcrash_darwin_signo(int s) {
  // Index: this system's number; value: Darwin's (0: none).
  static const int kMap[32] = {0,  1,  2,  3,  4,  5,  6,  10, 8,  9,  30, 11, 31, 13, 14, 15,
                               0,  20, 19, 17, 18, 21, 22, 16, 24, 25, 26, 27, 28, 23, 0,  12};
  // Numbers outside 1..31 pass through unchanged; an entry of 0 marks a signal with no
  // counterpart.
  if (s > 0 && s < 32) return kMap[s];
  return s;
}

int zkcrash_darwin_signal_code(int s, int code) {
  if (code < 0) return 0;  // sent by a process (SI_USER is 0 too)
  switch (s) {
    case SIGFPE: {
      // INTDIV, INTOVF, FLTDIV, FLTOVF, FLTUND, FLTRES, FLTINV, FLTSUB
      static const int kMap[9] = {0, 7, 8, 1, 2, 3, 4, 5, 6};
      // Codes 0..8 are remapped through the table, so 1 becomes 7 and 8 becomes 6; larger codes
      // pass through.
      return code <= 8 ? kMap[code] : code;
    }
    case SIGILL: {
      // ILLOPC, ILLOPN, ILLADR, ILLTRP, PRVOPC, PRVREG, COPROC, BADSTK
      static const int kMap[9] = {0, 1, 4, 5, 2, 3, 6, 7, 8};
      return code <= 8 ? kMap[code] : code;
    }
    case SIGTRAP:
      return code == 0x80 /* SI_KERNEL: int3 */ ? 1 : code;
    case SIGSEGV:
    case SIGBUS:
      // Code 0x80 becomes 0 for these two signals; other codes pass through.
      return code == 0x80 ? 0 : code;
    default:
      return code;
  }
}

zkcrash_error_t zkcrash_log_writer_init(zkcrash_log_writer* writer, const char* app_identifier,
                                        const char* app_version, const char* app_marketing_version,
                                        uint32_t symbol_strategy, bool user_requested) {
  // Zeroing first leaves every byte field as {0, NULL}, so zkcrash_log_writer_free works even on a
  // writer whose init stopped early.
  memset(writer, 0, sizeof(*writer));
  writer->symbol_strategy = symbol_strategy;
  writer->user_requested = user_requested;
  // If getrandom fails or returns fewer bytes than requested, rand() refills every UUID byte
  // instead.
  if (getrandom(writer->uuid, sizeof(writer->uuid), 0) != sizeof(writer->uuid)) {
    for (size_t i = 0; i < sizeof(writer->uuid); ++i) writer->uuid[i] = static_cast<uint8_t>(rand());
  }
  // These lines set the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122
  // variant; a random 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
  writer->uuid[6] = static_cast<uint8_t>((writer->uuid[6] & 0x0f) | 0x40);  // version 4
  writer->uuid[8] = static_cast<uint8_t>((writer->uuid[8] & 0x3f) | 0x80);

  writer->application_identifier = copy_text(app_identifier);
  writer->application_version = copy_text(app_version);
  // The marketing version is optional; with NULL its field stays empty and is left out of app
  // info.
  if (app_marketing_version != nullptr) writer->application_marketing_version = copy_text(app_marketing_version);

  auto info = ZKCrashProcessInfo::currentProcessInfo();
  // Without process info, init returns EINVAL but keeps the strings copied so far, so
  // zkcrash_log_writer_free is still needed.
  if (!info) {
    ZKCRASH_ASYNC_LOG("Could not retreive process info for target");
    // A sequentially consistent fence orders every store above before whatever follows, on this
    // early return as on the normal one.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return ZKCRASH_EINVAL;
  }
  writer->process_id = static_cast<uint32_t>(info->processID());
  if (info->processName()) writer->process_name = copy_text(*info->processName());
  // Only whole seconds of the start time are kept.
  writer->process_start_time = static_cast<uint64_t>(info->startTime().tv_sec);
  {
    char path[4096];
    // One byte is held back, and since readlink adds no NUL the string is built from len; a
    // failure (-1) or an empty result leaves process_path absent.
    ssize_t len = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (len > 0) writer->process_path = copy_text(std::string(path, static_cast<size_t>(len)));
  }
  writer->parent_process_id = static_cast<uint32_t>(info->parentProcessID());
  // A missing parent only loses its name; parent_process_id is already stored.
  auto parent = ZKCrashProcessInfo::initWithProcessID(info->parentProcessID());
  if (parent) {
    if (parent->processName()) writer->parent_process_name = copy_text(*parent->processName());
  } else {
    ZKCRASH_ASYNC_LOG("Could not retreive parent process name: %s", zkcrash_async_strerror(errno));
  }

  // The sysctl string is heap-allocated, copied and then freed; NULL means the read failed and
  // errno says why.
  if (char* model = zkcrash_sysctl_read_string("hw.model")) {
    writer->machine_model = copy_text(model);
    free(model);
  } else {
    ZKCRASH_ASYNC_LOG("Could not retrive hw.model: %s", zkcrash_async_strerror(errno));
  }
  int32_t v = 0;
  // v is reused for each read; a field whose read fails keeps the zero from memset.
  if (zkcrash_sysctl_read_int("hw.cputype", &v)) writer->cpu_type = v;
  else ZKCRASH_ASYNC_LOG("Could not retrive hw.cputype: %s", zkcrash_async_strerror(errno));
  if (zkcrash_sysctl_read_int("hw.cpusubtype", &v)) writer->cpu_subtype = v;
  else ZKCRASH_ASYNC_LOG("Could not retrive hw.cpusubtype: %s", zkcrash_async_strerror(errno));
  if (zkcrash_sysctl_read_int("hw.physicalcpu_max", &v)) writer->processor_count = static_cast<uint32_t>(v);
  else ZKCRASH_ASYNC_LOG("Could not retrive hw.physicalcpu_max: %s", zkcrash_async_strerror(errno));
  if (zkcrash_sysctl_read_int("hw.logicalcpu_max", &v)) writer->logical_processor_count = static_cast<uint32_t>(v);
  else ZKCRASH_ASYNC_LOG("Could not retrive hw.logicalcpu_max: %s", zkcrash_async_strerror(errno));
  writer->native = true;
  // native becomes false only when the read succeeds and yields 0; a failed read leaves it true.
  if (zkcrash_sysctl_read_int("sysctl.proc_native", &v) && v == 0) writer->native = false;
  if (char* build = zkcrash_sysctl_read_string("kern.osversion")) {
    writer->system_build = copy_text(build);
    free(build);
  } else {
    ZKCRASH_ASYNC_LOG("Could not retrive kern.osversion: %s", zkcrash_async_strerror(errno));
  }

  // The operating system's version: the kernel release's leading numbers.
  long parts[3] = {0, 0, 0};
  struct utsname u;
  if (uname(&u) == 0) {
    const char* p = u.release;
    // Parses up to three dot-separated leading numbers and stops after a number not followed by
    // '.'; "5.15.0-91" gives 5, 15, 0 and "6.1.12" gives 6, 1, 12.
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
      parts[i] = strtol(p, const_cast<char**>(&p), 10);
      if (*p != '.') break;
      ++p;
    }
  }
  std::string version = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
  // The third part is added only when nonzero, so 5.15.0 becomes "5.15" while 6.1.12 stays
  // "6.1.12"; a failed uname gives "0.0".
  if (parts[2] > 0) version += "." + std::to_string(parts[2]);
  writer->system_version = copy_text(version);

  std::atomic_thread_fence(std::memory_order_seq_cst);
  return ZKCRASH_ESUCCESS;
}

void zkcrash_log_writer_set_custom_data(zkcrash_log_writer* writer, const void* data, size_t length) {
  // Any earlier copy is released first, so passing NULL clears the custom data.
  free_bytes(&writer->custom_data);
  if (data == nullptr) return;
  // A zero length still allocates one byte, so data is non-NULL and an empty custom data field
  // gets written.
  void* copy = malloc(length > 0 ? length : 1);
  if (copy == nullptr) return;
  memcpy(copy, data, length);
  writer->custom_data = {length, copy};
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void zkcrash_log_writer_set_exception(zkcrash_log_writer* writer, const char* name, const char* reason,
                                      const uint64_t* callstack, size_t count) {
  // Allows one exception per writer: a second call fails the assertion until
  // zkcrash_log_writer_free resets it.
  if (writer->uncaught_exception.has_exception)
    zkcrash_async_assert_fail("writer->uncaught_exception.has_exception == false", "zkcrash_log_writer_set_exception",
                              "ZKCrashLogWriter.cpp", __LINE__);
  writer->uncaught_exception.has_exception = true;
  // A NULL name or reason is stored as an empty string.
  writer->uncaught_exception.name = strdup(name != nullptr ? name : "");
  writer->uncaught_exception.reason = strdup(reason != nullptr ? reason : "");
  // An absent or empty call stack, or a failed allocation, leaves callstack NULL with count 0, and
  // the exception is then written without frames.
  if (callstack != nullptr && count > 0) {
    auto* copy = static_cast<uint64_t*>(malloc(count * sizeof(uint64_t)));
    if (copy != nullptr) {
      memcpy(copy, callstack, count * sizeof(uint64_t));
      writer->uncaught_exception.callstack = copy;
      writer->uncaught_exception.callstack_count = count;
    }
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

zkcrash_error_t zkcrash_log_writer_write(zkcrash_log_writer* writer, thread_t crashed_thread,
                                         zkcrash_async_image_list* image_list, zkcrash_async_file* file,
                                         zkcrash_log_signal_info* siginfo, zkcrash_async_thread_state* current_state) {
  const thread_t self = zk_mach_thread_self();
  // The calling thread may be the crashed one only when its state is passed in, because self is
  // never suspended or fetched below and can get frames only from current_state.
  if (!(self != crashed_thread || current_state != nullptr))
    zkcrash_async_assert_fail("zk_mach_thread_self() != crashed_thread || current_state != ((void*)0)",
                              "zkcrash_log_writer_write", "ZKCrashLogWriter.cpp", __LINE__);

  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t thread_count = 0;
  // A failed listing leaves an empty list, and the report then has no thread messages.
  if (task_threads(mach_task_self(), &threads, &thread_count) != KERN_SUCCESS) {
    ZKCRASH_ASYNC_LOG("Fetching thread list failed");
    threads = nullptr;
    thread_count = 0;
  }
  // Suspended: the threads whose suspend succeeded (a thread that blocks
  // the parking signal, or has exited, is written without its state).
  bool suspended[1024];
  // Up to 1024 threads are tracked; any beyond that are neither suspended nor fetched and are
  // written without frames.
  const mach_msg_type_number_t tracked = thread_count < 1024 ? thread_count : 1024;
  for (mach_msg_type_number_t i = 0; i < tracked; ++i)
    suspended[i] = threads[i] != self && thread_suspend(threads[i]) == KERN_SUCCESS;

  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  // One symbol cache serves every frame of every thread and of the exception; it is freed after
  // the last section.
  WriteContext ctx = {writer, image_list, &cache};

  Sink sink = {file, false};
  zkcrash_writer_output output = {sink_write, &sink};
  Out out = &output;

  uint8_t header[ZKCRASH_REPORT_FILE_HEADER_SIZE];
  zkcrash_report_file_header(header);
  // The header goes straight to the sink, ahead of the first message.
  sink_write(&sink, header, sizeof(header));

  // This first message is not guarded; if the header write failed, the sink simply refuses it.
  pack_message(out, ZKCRASH_REPORT_REPORT_INFO_ID, [&](Out o) {
    zkcrash_writer_bytes uuid = {16, writer->uuid};
    return pack_bool(o, ZKCRASH_REPORT_REPORT_INFO_USER_REQUESTED_ID, writer->user_requested) +
           pack_bytes(o, ZKCRASH_REPORT_REPORT_INFO_UUID_ID, uuid);
  });

  int64_t timestamp = 0;
  struct timespec now;
  // A failed clock read leaves the timestamp at 0.
  if (clock_gettime(CLOCK_REALTIME, &now) == 0) timestamp = now.tv_sec;
  else ZKCRASH_ASYNC_LOG("Failed to fetch timestamp: %s", zkcrash_async_strerror(errno));

  // Each later section is skipped once the sink has failed, so the file ends at the last piece the
  // sink accepted.
  if (!sink.failed) pack_message(out, ZKCRASH_REPORT_SYSTEM_INFO_ID, [&](Out o) {
    size_t n = pack_enum(o, ZKCRASH_REPORT_SYSINFO_OS_TYPE_ID, 0);
    n += pack_bytes(o, ZKCRASH_REPORT_SYSINFO_OS_VERSION_ID, writer->system_version);
    n += pack_bytes(o, ZKCRASH_REPORT_SYSINFO_OS_BUILD_ID, writer->system_build);
    n += pack_enum(o, ZKCRASH_REPORT_SYSINFO_ARCHITECTURE_TYPE_ID, 1);
    n += pack(o, ZKCRASH_REPORT_SYSINFO_TIMESTAMP_ID, ZKCRASH_PROTOBUF_C_TYPE_INT64, &timestamp);
    return n;
  });

  if (!sink.failed) pack_message(out, ZKCRASH_REPORT_MACHINE_INFO_ID, [&](Out o) {
    size_t n = 0;
    if (writer->machine_model.data != nullptr)
      n += pack_bytes(o, ZKCRASH_REPORT_MACHINE_INFO_MODEL_ID, writer->machine_model);
    n += pack_message(o, ZKCRASH_REPORT_MACHINE_INFO_PROCESSOR_ID, [&](Out p) {
      return write_processor(p, static_cast<uint64_t>(writer->cpu_type), static_cast<uint64_t>(writer->cpu_subtype));
    });
    n += pack_u32(o, ZKCRASH_REPORT_MACHINE_INFO_PROCESSOR_COUNT_ID, writer->processor_count);
    n += pack_u32(o, ZKCRASH_REPORT_MACHINE_INFO_LOGICAL_PROCESSOR_COUNT_ID, writer->logical_processor_count);
    return n;
  });

  if (!sink.failed) pack_message(out, ZKCRASH_REPORT_APP_INFO_ID, [&](Out o) {
    size_t n = pack_bytes(o, ZKCRASH_REPORT_APP_INFO_APP_IDENTIFIER_ID, writer->application_identifier);
    n += pack_bytes(o, ZKCRASH_REPORT_APP_INFO_APP_VERSION_ID, writer->application_version);
    if (writer->application_marketing_version.data != nullptr)
      n += pack_bytes(o, ZKCRASH_REPORT_APP_INFO_APP_MARKETING_VERSION_ID, writer->application_marketing_version);
    return n;
  });

  if (!sink.failed) pack_message(out, ZKCRASH_REPORT_PROCESS_INFO_ID, [&](Out o) {
    size_t n = 0;
    if (writer->process_name.data != nullptr)
      n += pack_bytes(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_NAME_ID, writer->process_name);
    n += pack_u32(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_ID_ID, writer->process_id);
    if (writer->process_path.data != nullptr)
      n += pack_bytes(o, ZKCRASH_REPORT_PROCESS_INFO_PROCESS_PATH_ID, writer->process_path);
    if (writer->parent_process_name.data != nullptr)
      n += pack_bytes(o, ZKCRASH_REPORT_PROCESS_INFO_PARENT_PROCESS_NAME_ID, writer->parent_process_name);
    n += pack_u32(o, ZKCRASH_REPORT_PROCESS_INFO_PARENT_PROCESS_ID_ID, writer->parent_process_id);
    n += pack_bool(o, ZKCRASH_REPORT_PROCESS_INFO_NATIVE_ID, writer->native);
    n += pack_u64(o, ZKCRASH_REPORT_PROCESS_INFO_START_TIME_ID, writer->process_start_time);
    return n;
  });

  uint32_t number = 0;
  // The loop stops at the first refused write.
  for (mach_msg_type_number_t i = 0; i < thread_count && !sink.failed; ++i) {
    const thread_t thread = threads[i];
    const zkcrash_async_thread_state* state = nullptr;
    zkcrash_async_thread_state fetched;
    // The writing thread uses the state passed in; without one it is left out entirely and takes
    // no number, so thread numbers stay consecutive.
    if (thread == self) {
      if (current_state == nullptr) continue;
      state = current_state;
    } else if (i < tracked && suspended[i] &&
               zkcrash_async_thread_state_mach_thread_init(&fetched, thread) == ZKCRASH_ESUCCESS) {
      state = &fetched;
    }
    const bool crashed = thread == crashed_thread;
    pack_message(out, ZKCRASH_REPORT_THREAD_ID,
                 [&](Out o) { return write_thread_body(o, ctx, number, crashed, state); });
    ++number;
  }

  // The whole image walk, both passes of every image included, runs between set_reading true and
  // false.
  zkcrash_async_image_list_set_reading(image_list, true);
  for (zkcrash_async_image* image = zkcrash_async_image_list_next(image_list, nullptr);
       image != nullptr && !sink.failed; image = zkcrash_async_image_list_next(image_list, image))
    pack_message(out, ZKCRASH_REPORT_BINARY_IMAGE_ID, [&](Out o) { return write_image(o, image); });
  zkcrash_async_image_list_set_reading(image_list, false);

  if (writer->uncaught_exception.has_exception && !sink.failed) {
    pack_message(out, ZKCRASH_REPORT_EXCEPTION_ID, [&](Out o) {
      size_t n = pack_str(o, ZKCRASH_REPORT_EXCEPTION_NAME_ID, writer->uncaught_exception.name);
      n += pack_str(o, ZKCRASH_REPORT_EXCEPTION_REASON_ID, writer->uncaught_exception.reason);
      const size_t count = writer->uncaught_exception.callstack_count;
      // Exception frames are capped like thread frames and are all treated as return addresses, so
      // each is symbolized at the byte before it.
      for (size_t i = 0; i < count && i < ZKCRASH_WRITER_MAX_FRAMES; ++i) {
        const uint64_t pc = writer->uncaught_exception.callstack[i];
        n += pack_message(o, ZKCRASH_REPORT_EXCEPTION_FRAME_ID, [&](Out f) { return write_frame(f, ctx, pc, true); });
      }
      return n;
    });
  }

  // write_signal asserts that siginfo carries its BSD part.
  if (!sink.failed)
    pack_message(out, ZKCRASH_REPORT_SIGNAL_ID, [&](Out o) { return write_signal(o, siginfo); });

  if (writer->custom_data.data != nullptr && !sink.failed)
    pack_bytes(out, ZKCRASH_REPORT_CUSTOM_DATA_ID, writer->custom_data);

  // Cleanup runs whether or not writing failed: threads suspended above are resumed, and the array
  // from task_threads is returned to the VM.
  zkcrash_async_symbol_cache_free(&cache);
  for (mach_msg_type_number_t i = 0; i < tracked; ++i)
    if (suspended[i]) thread_resume(threads[i]);
  if (threads != nullptr) mach_vm_deallocate(mach_task_self(), reinterpret_cast<mach_vm_address_t>(threads),
                                             thread_count * sizeof(thread_t));
  // Any refused write makes the whole call return OUTPUT_ERR, though the file keeps what was
  // written before it.
  return sink.failed ? ZKCRASH_OUTPUT_ERR : ZKCRASH_ESUCCESS;
}

// Holds nothing to flush or release and always succeeds.
zkcrash_error_t zkcrash_log_writer_close(zkcrash_log_writer*) { return ZKCRASH_ESUCCESS; }

void zkcrash_log_writer_free(zkcrash_log_writer* writer) {
  // Every byte field is freed and reset; fields never set are still {0, NULL} from init's memset.
  zkcrash_writer_bytes* all[] = {&writer->system_version,         &writer->system_build,
                                 &writer->machine_model,          &writer->application_identifier,
                                 &writer->application_version,    &writer->application_marketing_version,
                                 &writer->process_name,           &writer->process_path,
                                 &writer->parent_process_name,    &writer->custom_data};
  for (auto* b : all) free_bytes(b);
  // Exception strings and stack are freed only if set_exception ran; the struct is then reset, so
  // a later set_exception passes its assertion.
  if (writer->uncaught_exception.has_exception) {
    free(writer->uncaught_exception.name);
    free(writer->uncaught_exception.reason);
    free(writer->uncaught_exception.callstack);
    writer->uncaught_exception = {};
  }
}
