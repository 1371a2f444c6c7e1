// The cursor's DWARF frame reader on live stacks: the Mach-O fixture
// libwalk.dylib is mapped, made executable and called; its innermost frame
// hands its registers to a callback, which walks the stack back through
// the two frames that only __eh_frame describes.
#include "crashreporter/async/zkframe_cursor.h"
#include "crashreporter/dwarf/ZKCrashFrameDWARFUnwind.hpp"
#include "dwarf_test_support.h"
#include "helpers/crash_test_support.h"
#include "platform/mach/zk_dyld.h"
#include "platform/mach/zk_macho.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <map>

namespace {

std::map<std::string, uint64_t> ReadNmListing(const std::string& name) {
  std::map<std::string, uint64_t> out;
  std::istringstream in(zktest::ReadDwarfFixture(name));
  std::string address, type, symbol;
  while (in >> address >> type >> symbol) out[symbol] = std::stoull(address, nullptr, 16);
  return out;
}

// A fixture image loaded, listed in an image list, and (on request) made
// executable.
class LoadedImage {
 public:
  LoadedImage(const std::string& file, bool executable) {
    std::string error;
    path_ = zktest::DwarfFixturePath(file);
    header_ = zk_dyld_load_image(path_.c_str(), &error);
    EXPECT_NE(header_, nullptr) << error;
    zkcrash_nasync_image_list_init(&list_, mach_task_self());
    if (header_ == nullptr) return;
    zkcrash_nasync_image_list_append(&list_, address(), path_.c_str());
    zkcrash_async_image_list_set_reading(&list_, true);
    zkcrash_async_image* image = zkcrash_async_image_list_next(&list_, nullptr);
    if (image != nullptr) text_size_ = image->text_size;
    zkcrash_async_image_list_set_reading(&list_, false);
    EXPECT_NE(image, nullptr);
    if (executable) {
      EXPECT_EQ(mprotect(const_cast<mach_header*>(header_), text_size_, PROT_READ | PROT_EXEC), 0);
    }
    symbols_ = ReadNmListing(file.substr(0, file.size() - 6) + ".nm");
  }
  ~LoadedImage() {
    zkcrash_nasync_image_list_free(&list_);
    if (header_ != nullptr) zk_dyld_unload_image(header_);
  }

  uint64_t address() const { return reinterpret_cast<uint64_t>(header_); }
  // The slid address of a symbol (the images' __TEXT starts at vmaddr 0).
  uint64_t symbol(const std::string& name) const { return address() + symbols_.at(name); }
  bool contains(uint64_t pc) const { return pc >= address() && pc < address() + text_size_; }
  zkcrash_async_image_list* list() { return &list_; }

 private:
  std::string path_;
  const mach_header* header_ = nullptr;
  uint64_t text_size_ = 0;
  zkcrash_async_image_list list_{};
  std::map<std::string, uint64_t> symbols_;
};

// The registers a frame of the walk is checked on.
struct Frame {
  zkframe_error_t step = ZKFRAME_EUNKNOWN;
  std::map<zkcrash_regnum_t, uint64_t> regs;
};

constexpr zkcrash_regnum_t kSaved[] = {ZKCRASH_X86_64_RBX, ZKCRASH_X86_64_R12, ZKCRASH_X86_64_R13,
                                       ZKCRASH_X86_64_R14, ZKCRASH_X86_64_R15, ZKCRASH_X86_64_RBP};

// What the callback saw; written on the fixture's stack, read after it returns.
struct Walk {
  zkcrash_async_image_list* list = nullptr;
  const zkframe_cursor_frame_reader_t* readers = nullptr;  // NULL: the default table
  size_t reader_count = 0;
  uint64_t buf[8] = {};
  std::vector<Frame> frames;
};
Walk* g_walk = nullptr;

void WalkCallback(uint64_t* buf) {
  Walk& w = *g_walk;
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, CPU_TYPE_X86_64);
  const zkcrash_regnum_t order[8] = {ZKCRASH_X86_64_RIP, ZKCRASH_X86_64_RSP, ZKCRASH_X86_64_RBP, ZKCRASH_X86_64_RBX,
                                     ZKCRASH_X86_64_R12, ZKCRASH_X86_64_R13, ZKCRASH_X86_64_R14, ZKCRASH_X86_64_R15};
  for (int i = 0; i < 8; ++i) {
    w.buf[i] = buf[i];
    zkcrash_async_thread_state_set_reg(&state, order[i], buf[i]);
  }
  zkframe_cursor cursor;
  if (zkframe_cursor_init(&cursor, mach_task_self(), &state, w.list) != ZKFRAME_ESUCCESS) return;
  for (int depth = 0; depth < 5; ++depth) {
    Frame f;
    f.step = w.readers ? zkframe_cursor_next_with_readers(&cursor, w.readers, w.reader_count)
                       : zkframe_cursor_next(&cursor);
    if (f.step == ZKFRAME_ESUCCESS) {
      for (zkcrash_regnum_t r = 0; r < ZKCRASH_X86_64_REG_COUNT; ++r) {
        zkcrash_greg_t v;
        if (zkframe_cursor_get_reg(&cursor, r, &v) == ZKFRAME_ESUCCESS) f.regs[r] = v;
      }
    }
    w.frames.push_back(f);
    if (f.step != ZKFRAME_ESUCCESS) break;
  }
  zkframe_cursor_free(&cursor);
}

using WalkEntry = void (*)(uint64_t* buf, void (*callback)(uint64_t*));

void RunWalk(LoadedImage& image, Walk* walk) {
  walk->list = image.list();
  g_walk = walk;
  uint64_t buf[8];
  reinterpret_cast<WalkEntry>(image.symbol("_walk_entry"))(buf, WalkCallback);
  g_walk = nullptr;
}

// The values walk.s loads into each frame's callee-saved registers.
std::map<zkcrash_regnum_t, uint64_t> Sentinels(uint8_t tag) {
  auto repeat = [](uint8_t hi, uint8_t mid) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | ((i == 0 || i == 7) ? static_cast<uint8_t>(hi << 4 | 1) : mid);
    return v;
  };
  uint64_t three = 0;
  for (int i = 0; i < 8; ++i) three = (three << 8) | static_cast<uint8_t>(tag << 4 | 3);
  std::map<zkcrash_regnum_t, uint64_t> s = {{ZKCRASH_X86_64_RBX, three},
                                            {ZKCRASH_X86_64_R12, repeat(tag, 0x21)},
                                            {ZKCRASH_X86_64_R13, repeat(tag, 0x31)},
                                            {ZKCRASH_X86_64_R14, repeat(tag, 0x41)},
                                            {ZKCRASH_X86_64_R15, repeat(tag, 0x51)}};
  if (tag != 0xA) {
    uint64_t six = 0;
    for (int i = 0; i < 8; ++i) six = (six << 8) | static_cast<uint8_t>(tag << 4 | 6);
    s[ZKCRASH_X86_64_RBP] = six;
  }
  return s;
}

void ExpectSentinels(const Frame& f, uint8_t tag) {
  for (auto [reg, value] : Sentinels(tag)) {
    ASSERT_TRUE(f.regs.count(reg)) << "register " << reg << " missing in frame " << int(tag);
    EXPECT_EQ(f.regs.at(reg), value) << "register " << reg << " of frame " << std::hex << int(tag);
  }
}

TEST(DwarfUnwindLive, SentinelsComeBackAtEveryFrame) {
  ASSERT_EQ(Sentinels(0xB)[ZKCRASH_X86_64_R12], 0xB1212121212121B1ull);
  ASSERT_EQ(Sentinels(0xC)[ZKCRASH_X86_64_RBX], 0xC3C3C3C3C3C3C3C3ull);
  LoadedImage image("libwalk.dylib", true);
  Walk walk;
  {
    // The readers that step aside say why on descriptor 2.
    zktest::StderrCapture quiet;
    RunWalk(image, &walk);
  }
  ASSERT_GE(walk.frames.size(), 4u);
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(walk.frames[i].step, ZKFRAME_ESUCCESS) << "frame " << i;

  // Frame 0: the inner function as it called back.
  const Frame& inner = walk.frames[0];
  EXPECT_EQ(inner.regs.at(ZKCRASH_X86_64_RIP), image.symbol("_walk_inner_here"));
  ExpectSentinels(inner, 0xC);

  // Frame 1: the middle function, after its call; the inner frame's rules
  // (offsets from an rsp-based CFA, rsp as a val_offset rule) restore it.
  const Frame& middle = walk.frames[1];
  EXPECT_GT(middle.regs.at(ZKCRASH_X86_64_RIP), image.symbol("_walk_middle"));
  EXPECT_LT(middle.regs.at(ZKCRASH_X86_64_RIP), image.symbol("_walk_inner"));
  EXPECT_EQ(middle.regs.at(ZKCRASH_X86_64_RSP), walk.buf[1] + 64);
  ExpectSentinels(middle, 0xB);

  // Frame 2: the entry function; rbx comes back through the middle frame's
  // expression rule.
  const Frame& entry = walk.frames[2];
  EXPECT_GT(entry.regs.at(ZKCRASH_X86_64_RIP), image.symbol("_walk_entry"));
  EXPECT_LT(entry.regs.at(ZKCRASH_X86_64_RIP), image.symbol("_walk_middle"));
  EXPECT_EQ(entry.regs.at(ZKCRASH_X86_64_RSP), walk.buf[1] + 128);
  ExpectSentinels(entry, 0xA);
  // The entry frame keeps its frame pointer: 16 below the CFA of its frame.
  EXPECT_EQ(entry.regs.at(ZKCRASH_X86_64_RBP), walk.buf[1] + 128 + 48);

  // Frame 3: back in this test's code (the entry frame uses its frame pointer).
  EXPECT_FALSE(image.contains(walk.frames[3].regs.at(ZKCRASH_X86_64_RIP)));
}

TEST(DwarfUnwindLive, TheDwarfReaderAloneWalksTheDwarfOnlyFrames) {
  LoadedImage image("libwalk.dylib", true);
  const zkframe_cursor_frame_reader_t readers[] = {zkframe_cursor_read_dwarf_unwind};
  Walk walk;
  walk.readers = readers;
  walk.reader_count = 1;
  zktest::StderrCapture quiet;
  RunWalk(image, &walk);
  ASSERT_GE(walk.frames.size(), 4u);
  EXPECT_EQ(walk.frames[1].step, ZKFRAME_ESUCCESS);
  ExpectSentinels(walk.frames[1], 0xB);
  EXPECT_EQ(walk.frames[2].step, ZKFRAME_ESUCCESS);
  ExpectSentinels(walk.frames[2], 0xA);
  // The entry frame has compact unwind only: no FDE covers it.
  EXPECT_EQ(walk.frames[3].step, ZKFRAME_ENOTSUP);
}

zkcrash_async_thread_state State64(uint64_t rip, uint64_t rsp, uint64_t rbp) {
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, CPU_TYPE_X86_64);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RIP, rip);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RSP, rsp);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RBP, rbp);
  return state;
}

TEST(DwarfUnwindReader, ImageWithoutCallFrameSectionsHasNoFrames) {
  LoadedImage image("libnocfi.dylib", false);
  // A frame-pointer chain in a buffer: saved rbp, then the return address.
  uint64_t stack[4] = {0, 0x7000123, 0, 0};
  zkcrash_async_thread_state current =
      State64(image.symbol("_nocfi_leaf") + 4, reinterpret_cast<uint64_t>(&stack[0]), reinterpret_cast<uint64_t>(&stack[0]));
  zkcrash_async_thread_state next;
  zktest::StderrCapture capture;
  EXPECT_EQ(zkframe_cursor_read_dwarf_unwind(mach_task_self(), image.list(), &current, nullptr, &next),
            ZKFRAME_ENOFRAME);
  EXPECT_TRUE(capture.Lines().empty());

  // The cursor moves on to the frame-pointer reader.
  const zkframe_cursor_frame_reader_t readers[] = {zkframe_cursor_read_dwarf_unwind, zkframe_cursor_read_frame_ptr};
  zkframe_cursor cursor;
  ASSERT_EQ(zkframe_cursor_init(&cursor, mach_task_self(), &current, image.list()), ZKFRAME_ESUCCESS);
  ASSERT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ESUCCESS);
  ASSERT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ESUCCESS);
  zkcrash_greg_t ip = 0;
  EXPECT_EQ(zkframe_cursor_get_reg(&cursor, ZKCRASH_REG_IP, &ip), ZKFRAME_ESUCCESS);
  EXPECT_EQ(ip, 0x7000123u);
  zkframe_cursor_free(&cursor);
}

TEST(DwarfUnwindReader, PcsOutsideAnyFdeOrImage) {
  LoadedImage image("libwalk.dylib", false);
  zkcrash_async_thread_state next;
  struct Case {
    const char* what;
    uint64_t pc;
    bool with_ip;
    zkframe_error_t expected;
    size_t log_lines;
  } cases[] = {
      // _walk_entry is described by compact unwind only: no FDE, no log line.
      {"text without an FDE", image.symbol("_walk_entry") + 1, true, ZKFRAME_ENOTSUP, 0},
      {"no image", 0x1000, true, ZKFRAME_ENOTSUP, 1},
      {"pc 0", 0, true, ZKFRAME_ENOTSUP, 0},
      {"no ip", 0, false, ZKFRAME_EBADFRAME, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zkcrash_async_thread_state current = State64(c.pc, 0x1000, 0);
    if (!c.with_ip) zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_IP);
    zktest::StderrCapture capture;
    EXPECT_EQ(zkframe_cursor_read_dwarf_unwind(mach_task_self(), image.list(), &current, nullptr, &next), c.expected);
    EXPECT_EQ(capture.Lines().size(), c.log_lines);
  }
  // The reading mark is cleared whatever happened: a removal goes through.
  zkcrash_nasync_image_list_remove(image.list(), image.address());
  zkcrash_async_image_list_set_reading(image.list(), true);
  EXPECT_EQ(zkcrash_async_image_list_next(image.list(), nullptr), nullptr);
  zkcrash_async_image_list_set_reading(image.list(), false);
}

TEST(DwarfUnwindReader, RowAtFdeStartUsesOnlyTheInitialRules) {
  LoadedImage image("libwalk.dylib", false);
  // At _walk_inner's first byte: CFA = rsp + 8, rip = [CFA - 8]; callee-saved
  // registers carry over unchanged, the others are dropped.
  uint64_t stack[2] = {0x7000555, 0};
  zkcrash_async_thread_state current = State64(image.symbol("_walk_inner"), reinterpret_cast<uint64_t>(&stack[0]), 0x1234);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_64_RBX, 0xbb);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_64_RAX, 0xaa);
  zkcrash_async_thread_state next;
  ASSERT_EQ(zkframe_cursor_read_dwarf_unwind(mach_task_self(), image.list(), &current, nullptr, &next), ZKFRAME_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), 0x7000555u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RSP), reinterpret_cast<uint64_t>(&stack[1]));
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RBX), 0xbbu);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RBP), 0x1234u);
  EXPECT_FALSE(zkcrash_async_thread_state_has_reg(&next, ZKCRASH_X86_64_RAX));
}

}  // namespace
