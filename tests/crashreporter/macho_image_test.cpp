/*
 * Checks the Mach-O image reader against a real fixture dylib loaded into this process and against
 * synthetic images built in memory. For the fixture, ReadLayout supplies the expected header
 * counts, command order and segment and section ranges. The raw file bytes let mapped contents be
 * compared byte for byte. SyntheticImage and PlacedImage supply images with a chosen magic, word
 * size, byte order and damaged fields. Each test initialises a zkcrash_async_image from a header
 * address, queries or maps through it and frees it, and refusals are checked through the log lines
 * captured from stderr.
 */
#include "crashreporter/async/zkcrash_async_macho.h"
#include "platform/mach/zk_dyld.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using zktest::PlacedImage;
using zktest::StderrCapture;
using zktest::SyntheticImage;
using zktest::WithoutLine;

// What llvm-objdump listed for a fixture (see fixtures/macho/make_fixtures.sh).
struct Layout {
  // Values from the header line: the load command count and the total byte size of the commands.
  uint32_t ncmds = 0, sizeofcmds = 0;
  // Command names in their listed order, turned into numbers by CommandNumber for the order
  // comparison.
  std::vector<std::string> commands;
  struct Range {
    uint64_t addr, size;
  };
  std::map<std::string, Range> segments;  // name -> vmaddr, vmsize
  std::map<std::string, Range> sections;  // "seg,sect" -> addr, size
};

// Reads the listing line by line, choosing what to do by its first word. Addresses and sizes are
// hex strings, lines of other kinds are skipped, and a missing file leaves every field empty or
// zero.
Layout ReadLayout(const std::string& name) {
  Layout layout;
  std::ifstream in(zktest::FixturePath(name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "header") {
      std::string type;
      // The word after "header" is read and dropped; only the two counts are kept.
      fields >> type >> layout.ncmds >> layout.sizeofcmds;
    } else if (kind == "command") {
      std::string cmd;
      fields >> cmd;
      layout.commands.push_back(cmd);
    } else if (kind == "segment") {
      std::string seg, addr, size;
      fields >> seg >> addr >> size;
      layout.segments[seg] = {std::stoull(addr, nullptr, 16), std::stoull(size, nullptr, 16)};
    } else if (kind == "section") {
      std::string seg, sect, addr, size;
      fields >> seg >> sect >> addr >> size;
      layout.sections[seg + "," + sect] = {std::stoull(addr, nullptr, 16), std::stoull(size, nullptr, 16)};
    }
  }
  return layout;
}

// Maps a listed command name to its load command number. A name not in the table becomes 0, which
// no real command has, so the order comparison fails rather than passing silently.
uint32_t CommandNumber(const std::string& name) {
  static const std::map<std::string, uint32_t> numbers = {
      {"LC_SEGMENT_64", LC_SEGMENT_64}, {"LC_DYLD_INFO_ONLY", 0x80000022}, {"LC_SYMTAB", LC_SYMTAB},
      {"LC_DYSYMTAB", LC_DYSYMTAB},     {"LC_ID_DYLIB", LC_ID_DYLIB},       {"LC_UUID", LC_UUID},
      {"LC_VERSION_MIN_MACOSX", 0x24},  {"LC_FUNCTION_STARTS", 0x26},       {"LC_DATA_IN_CODE", 0x29},
  };
  auto it = numbers.find(name);
  return it == numbers.end() ? 0 : it->second;
}

// Reads the command's first field with memcpy because the pointer need not be aligned, then
// converts it from the image's byte order.
uint32_t Cmd(const zkcrash_async_image& image, void* cmd) {
  load_command lc;
  memcpy(&lc, cmd, sizeof(lc));
  return image.byteorder->swap32(lc.cmd);
}

class LoadedFixture : public ::testing::Test {
 protected:
  // The mobject mode is set before any image is read, so every mapping in these tests uses copy
  // mode.
  void SetUp() override {
    zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
    std::string error;
    header_ = zk_dyld_load_image(zktest::FixturePath("libsyms.dylib").c_str(), &error);
    ASSERT_NE(header_, nullptr) << error;
    // The file's raw bytes are the reference for what mapped sections and the UUID must contain.
    file_ = zktest::ReadFile(zktest::FixturePath("libsyms.dylib"));
    layout_ = ReadLayout("libsyms.layout");
  }
  void TearDown() override {
    if (header_ != nullptr) zk_dyld_unload_image(header_);
  }
  uint64_t header_address() const { return reinterpret_cast<uint64_t>(header_); }

  const mach_header* header_ = nullptr;
  std::vector<uint8_t> file_;
  Layout layout_;
};

TEST_F(LoadedFixture, HeaderCommandsTextRangeAndSlide) {
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/usr/lib/libsyms.dylib", header_address()),
            ZKCRASH_ESUCCESS);
  EXPECT_TRUE(image.m64);
  EXPECT_EQ(image.byteorder, zkcrash_async_byteorder_direct());
  // 32 bytes is the size of a 64-bit Mach header; load commands begin right after it.
  EXPECT_EQ(image.header_size, 32u);
  EXPECT_EQ(zkcrash_async_macho_cpu_type(&image), CPU_TYPE_X86_64);
  EXPECT_EQ(zkcrash_async_macho_filetype(&image), MH_DYLIB);
  EXPECT_EQ(image.ncmds, layout_.ncmds);
  EXPECT_EQ(zkcrash_async_macho_sizeofcmds(&image), layout_.sizeofcmds);
  EXPECT_STREQ(image.name, "/usr/lib/libsyms.dylib");

  // The dylib's __TEXT starts at vmaddr 0, so the slide is the load address.
  EXPECT_EQ(image.text_vmaddr, layout_.segments["__TEXT"].addr);
  EXPECT_EQ(image.text_size, layout_.segments["__TEXT"].size);
  EXPECT_EQ(image.vmaddr_slide, static_cast<int64_t>(header_address() - layout_.segments["__TEXT"].addr));
  EXPECT_NE(image.vmaddr_slide, 0);
  // The text range is half-open: header_address() through header_address() + text_size - 1 are
  // inside, and one byte past either end is not.
  EXPECT_TRUE(zkcrash_async_macho_contains_address(&image, header_address()));
  EXPECT_TRUE(zkcrash_async_macho_contains_address(&image, header_address() + image.text_size - 1));
  EXPECT_FALSE(zkcrash_async_macho_contains_address(&image, header_address() + image.text_size));
  EXPECT_FALSE(zkcrash_async_macho_contains_address(&image, header_address() - 1));

  // Every load command, in order, as llvm-objdump lists them.
  std::vector<uint32_t> seen;
  // next_command with nullptr gives the first command and with a command gives the one after it,
  // ending with nullptr.
  for (void* cmd = zkcrash_async_macho_next_command(&image, nullptr); cmd != nullptr;
       cmd = zkcrash_async_macho_next_command(&image, cmd))
    seen.push_back(Cmd(image, cmd));
  std::vector<uint32_t> expected;
  for (const std::string& name : layout_.commands) expected.push_back(CommandNumber(name));
  EXPECT_EQ(seen, expected);

  // The second segment command and the UUID bytes as stored in the file.
  void* first = zkcrash_async_macho_next_command_type(&image, nullptr, LC_SEGMENT_64);
  // Passing the first match as the starting point finds the next command of the same type.
  void* second = zkcrash_async_macho_next_command_type(&image, first, LC_SEGMENT_64);
  ASSERT_NE(second, nullptr);
  // The segment name starts 8 bytes into the command, after cmd and cmdsize.
  EXPECT_STREQ(static_cast<char*>(second) + 8, "__DATA");
  EXPECT_EQ(zkcrash_async_macho_find_segment_cmd(&image, "__DATA"), second);
  // Names are matched whole, so a prefix of "__DATA" finds nothing.
  EXPECT_EQ(zkcrash_async_macho_find_segment_cmd(&image, "__DAT"), nullptr);
  auto* uuid = static_cast<uint8_t*>(zkcrash_async_macho_find_command(&image, LC_UUID));
  ASSERT_NE(uuid, nullptr);
  // The command's offset inside the load command area plus the 32-byte header gives its file
  // offset. The 16 UUID bytes follow cmd and cmdsize.
  uint64_t uuid_offset = static_cast<uint64_t>(uuid - reinterpret_cast<uint8_t*>(image.load_cmds.address)) + 32;
  EXPECT_EQ(0, memcmp(uuid + 8, file_.data() + uuid_offset + 8, 16));
  // 0x7777 is a command number the fixture does not contain.
  EXPECT_EQ(zkcrash_async_macho_find_command(&image, 0x7777), nullptr);
  zkcrash_nasync_macho_free(&image);
}

TEST_F(LoadedFixture, SegmentsAndSectionsMapWithTheSlide) {
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "libsyms.dylib", header_address()), ZKCRASH_ESUCCESS);
  for (const char* sect : {"__unwind_info", "__eh_frame", "__text"}) {
    SCOPED_TRACE(sect);
    const Layout::Range& r = layout_.sections[std::string("__TEXT,") + sect];
    zkcrash_async_mobject mobj;
    // Each section's mapping starts at its listed address plus the slide and is exactly its listed
    // size.
    ASSERT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", sect, &mobj), ZKCRASH_ESUCCESS);
    EXPECT_EQ(zkcrash_async_mobject_base_address(&mobj), r.addr + image.vmaddr_slide);
    EXPECT_EQ(zkcrash_async_mobject_length(&mobj), r.size);
    // __TEXT sits at file offset 0, so a section's bytes are at its address in the file.
    auto* local = zkcrash_async_mobject_remap_address(&mobj, r.addr + image.vmaddr_slide, 0, r.size);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(0, memcmp(local, file_.data() + r.addr, r.size));
    zkcrash_async_mobject_free(&mobj);
  }
  zkcrash_async_mobject mobj;
  // A missing section in a present segment and a missing segment both give ZKCRASH_ENOTFOUND.
  EXPECT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", "__nothing", &mobj), ZKCRASH_ENOTFOUND);
  EXPECT_EQ(zkcrash_async_macho_map_section(&image, "__NOSEG", "__text", &mobj), ZKCRASH_ENOTFOUND);

  zkcrash_async_macho_mapped_segment seg;
  ASSERT_EQ(zkcrash_async_macho_map_segment(&image, "__DATA", &seg), ZKCRASH_ESUCCESS);
  // The fixture's __DATA file offset and file size.
  EXPECT_EQ(seg.fileoff, 8192u);
  EXPECT_EQ(seg.filesize, 4096u);
  EXPECT_EQ(zkcrash_async_mobject_base_address(&seg.mobj), layout_.segments["__DATA"].addr + image.vmaddr_slide);
  int32_t counter = 0;
  // Reads the first 32 bits of __data through the mapped segment, at the section's slid address
  // and in the image's byte order.
  EXPECT_EQ(zkcrash_async_mobject_read_uint32(&seg.mobj, image.byteorder, layout_.sections["__DATA,__data"].addr + image.vmaddr_slide,
                                              0, reinterpret_cast<uint32_t*>(&counter)),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(counter, 7);  // zk_data_counter's initial value
  zkcrash_async_macho_mapped_segment_free(&seg);
  EXPECT_EQ(zkcrash_async_macho_map_segment(&image, "__NOSEG", &seg), ZKCRASH_ENOTFOUND);
  zkcrash_nasync_macho_free(&image);
}

// Synthetic images: the byte orders and word sizes, and refused headers.
TEST(SyntheticMachO, ByteOrdersAndWordSizes) {
  // Each case builds the image in one of four magic forms; stored_magic is what
  // zkcrash_async_macho_magic must report, unchanged.
  struct Case {
    bool m64, swapped;
    uint32_t stored_magic;
  } cases[] = {{true, false, MH_MAGIC_64}, {false, false, MH_MAGIC}, {true, true, MH_CIGAM_64}, {false, true, MH_CIGAM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m64=" << c.m64 << " swapped=" << c.swapped);
    SyntheticImage s;
    s.m64 = c.m64;
    s.swapped = c.swapped;
    s.text_vmaddr = 0x7000;
    // Placing the built bytes at a run-time address fixes the slide: with text_vmaddr 0x7000 the
    // slide is placed.address() - 0x7000.
    PlacedImage placed(s.Build());
    zkcrash_async_image image;
    ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/a/b/synth", placed.address()), ZKCRASH_ESUCCESS);
    EXPECT_EQ(zkcrash_async_macho_magic(&image), c.stored_magic);
    EXPECT_EQ(image.m64, c.m64);
    EXPECT_EQ(image.byteorder, c.swapped ? zkcrash_async_byteorder_swapped() : zkcrash_async_byteorder_direct());
    // 64-bit headers are 32 bytes and 32-bit headers are 28.
    EXPECT_EQ(image.header_size, c.m64 ? 32u : 28u);
    // Every SyntheticImage built here has 4 load commands, LC_SYMTAB among them.
    EXPECT_EQ(image.ncmds, 4u);
    EXPECT_EQ(zkcrash_async_macho_filetype(&image), MH_DYLIB);
    EXPECT_EQ(image.text_vmaddr, 0x7000u);
    EXPECT_EQ(image.text_size, 0x1000u);
    EXPECT_EQ(image.vmaddr_slide, static_cast<int64_t>(placed.address() - 0x7000));
    void* symtab = zkcrash_async_macho_find_command(&image, LC_SYMTAB);
    ASSERT_NE(symtab, nullptr);
    // Cmd reads through the image's byte order, so a swapped image still reports LC_SYMTAB.
    EXPECT_EQ(Cmd(image, symtab), LC_SYMTAB);
    zkcrash_async_mobject mobj;
    ASSERT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", "__text", &mobj), ZKCRASH_ESUCCESS);
    EXPECT_EQ(zkcrash_async_mobject_base_address(&mobj), placed.address() + SyntheticImage::kTextSection);
    EXPECT_EQ(zkcrash_async_mobject_length(&mobj), SyntheticImage::kTextSectionSize);
    zkcrash_async_mobject_free(&mobj);
    zkcrash_async_macho_mapped_segment seg;
    ASSERT_EQ(zkcrash_async_macho_map_segment(&image, "__LINKEDIT", &seg), ZKCRASH_ESUCCESS);
    // The synthetic __LINKEDIT sits at file offset 0x1000, so it maps 0x1000 bytes above the
    // header.
    EXPECT_EQ(seg.fileoff, 0x1000u);
    EXPECT_EQ(zkcrash_async_mobject_base_address(&seg.mobj), placed.address() + 0x1000);
    zkcrash_async_macho_mapped_segment_free(&seg);
    zkcrash_nasync_macho_free(&image);
  }
}

TEST(SyntheticMachO, HeaderBelowTextGivesANegativeSlide) {
  SyntheticImage s;
  // The first build only decides where the image lives. Its address then sets text_vmaddr 0x100000
  // higher, and the rebuilt bytes are copied over the placed ones.
  PlacedImage placed(s.Build());
  s.text_vmaddr = placed.address() + 0x100000;
  memcpy(placed.data(), s.Build().data(), SyntheticImage::kSize);
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "neg", placed.address()), ZKCRASH_ESUCCESS);
  // The slide is placed.address() - (placed.address() + 0x100000) = -0x100000.
  EXPECT_EQ(image.vmaddr_slide, -0x100000);
  zkcrash_async_mobject mobj;
  ASSERT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", "__text", &mobj), ZKCRASH_ESUCCESS);
  // Section addresses still resolve with a negative slide: the __text mapping starts kTextSection
  // bytes above the header.
  EXPECT_EQ(zkcrash_async_mobject_base_address(&mobj), placed.address() + SyntheticImage::kTextSection);
  zkcrash_async_mobject_free(&mobj);
  zkcrash_nasync_macho_free(&image);
}

TEST(SyntheticMachO, RefusedImagesLogOneLine) {
  // The task's reference count before the failed inits, compared at the end.
  int64_t refs = zk_mach_task_self_extra_refs();
  struct Case {
    uint32_t magic;
    zkcrash_error_t err;
    const char* line;
  } cases[] = {
      {FAT_MAGIC, ZKCRASH_EINVAL,
       "[ZKCrashReporter] zkcrash_nasync_macho_init: zkcrash_nasync_macho_init called with an unsupported universal Mach-O archive in: fat.dylib"},
      {FAT_CIGAM, ZKCRASH_EINVAL,
       "[ZKCrashReporter] zkcrash_nasync_macho_init: zkcrash_nasync_macho_init called with an unsupported universal Mach-O archive in: fat.dylib"},
      {0x464c457f, ZKCRASH_EINVAL, "[ZKCrashReporter] zkcrash_nasync_macho_init: Unknown Mach-O magic: 0x464c457f in: fat.dylib"},
  };
  for (const Case& c : cases) {
    SyntheticImage s;
    s.magic = c.magic;
    PlacedImage placed(s.Build());
    zkcrash_async_image image;
    StderrCapture capture;
    EXPECT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/x/fat.dylib", placed.address()), c.err);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutLine(lines[0]), c.line);
  }
  // An unreadable header.
  zktest::Pages pages(1, PROT_NONE);
  zkcrash_async_image image;
  StderrCapture capture;
  EXPECT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/x/gone.dylib", pages.address()), ZKCRASH_EINTERNAL);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  char expected[200];
  snprintf(expected, sizeof(expected),
           "[ZKCrashReporter] zkcrash_nasync_macho_init: Failed to read Mach-O header from 0x%llx for image /x/gone.dylib, ret=7",
           static_cast<unsigned long long>(pages.address()));
  EXPECT_EQ(WithoutLine(lines[0]), expected);
  // Failed inits keep nothing: no task reference left behind.
  EXPECT_EQ(zk_mach_task_self_extra_refs(), refs);
}

TEST(SyntheticMachO, NoTextSegmentIsRefused) {
  SyntheticImage s;
  std::vector<uint8_t> bytes = s.Build();
  // Offset 32 skips the 64-bit header and 8 more skips cmd and cmdsize, which lands on the first
  // segment's name.
  memcpy(&bytes[32 + 8], "__TEXX", 6);  // rename the __TEXT segment
  PlacedImage placed(bytes);
  zkcrash_async_image image;
  StderrCapture capture;
  EXPECT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "t", placed.address()), ZKCRASH_EINVAL);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_nasync_macho_init: Could not find __TEXT segment!");
}

TEST(SyntheticMachO, ZeroCmdsizeEndsTheWalkAfterTheCommandsBeforeIt) {
  SyntheticImage s;
  // The command after __TEXT gets number 0x7777 and cmdsize 0, as checked below.
  s.zero_cmdsize_after_text = true;
  PlacedImage placed(s.Build());
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/p/zero.dylib", placed.address()), ZKCRASH_ESUCCESS);
  StderrCapture capture;
  void* text = zkcrash_async_macho_next_command(&image, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Cmd(image, text), LC_SEGMENT_64);
  // The zero-size command itself is still returned; only the step past it stops.
  void* zero = zkcrash_async_macho_next_command(&image, text);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(Cmd(image, zero), 0x7777u);
  EXPECT_EQ(zkcrash_async_macho_next_command(&image, zero), nullptr);
  // The commands after it are out of reach.
  EXPECT_EQ(zkcrash_async_macho_find_command(&image, LC_SYMTAB), nullptr);
  auto lines = capture.Lines();
  // There are two identical lines: one from the next_command call past the zero command, and one
  // from find_command's own walk reaching it.
  ASSERT_EQ(lines.size(), 2u);
  char expected[200];
  snprintf(expected, sizeof(expected),
           "[ZKCrashReporter] zkcrash_async_macho_next_command: Found invalid 0-length cmdsize in LC_CMD at address %p in: "
           "zero.dylib (terminating further iteration)",
           zero);
  EXPECT_EQ(WithoutLine(lines[0]), expected);
  EXPECT_EQ(WithoutLine(lines[1]), expected);
  // A section of __TEXT is still found: its segment comes first.
  zkcrash_async_mobject mobj;
  // map_section reaches the __TEXT segment before the zero-size command, so this lookup still
  // succeeds.
  EXPECT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", "__text", &mobj), ZKCRASH_ESUCCESS);
  zkcrash_async_mobject_free(&mobj);
  zkcrash_nasync_macho_free(&image);
}

TEST(SyntheticMachO, SectionTableOutsideTheCommandsIsRefused) {
  SyntheticImage s;
  std::vector<uint8_t> bytes = s.Build();
  uint32_t nsects = 1000;  // far past the load commands
  // Byte 64 of a segment_command_64 is nsects, so 32 + 64 is the first segment's section count.
  // 1000 sections of 80 bytes each run far past sizeofcmds.
  memcpy(&bytes[32 + 64], &nsects, 4);
  PlacedImage placed(bytes);
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "s", placed.address()), ZKCRASH_ESUCCESS);
  zkcrash_async_mobject mobj;
  StderrCapture capture;
  // A name that no section has forces the search toward the bad entries. There it stops with
  // ZKCRASH_EINVAL instead of reading past the commands.
  EXPECT_EQ(zkcrash_async_macho_map_section(&image, "__TEXT", "__missing", &mobj), ZKCRASH_EINVAL);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_macho_map_section: Section table entry outside of expected range; searching for (__TEXT,__missing)");
  zkcrash_nasync_macho_free(&image);
}

}  // namespace
