/*
 * Checks symbol lookup by program counter in Mach-O images, along with the symbol table reader and
 * lazy string reader it relies on. Lookups in the two fixture dylibs are compared with their nm
 * listings. Synthetic images with chosen symbol tables cover the candidate rules, a missing
 * LC_DYSYMTAB or LC_SYMTAB, out-of-range index ranges and names running off __LINKEDIT. Each
 * lookup takes a slid PC and reports at most one symbol through Record into a Found, with failures
 * checked through the log lines captured from stderr.
 */
#include "crashreporter/async/zkcrash_async_macho_symtab.h"
#include "platform/mach/zk_dyld.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>

namespace {

using zktest::PlacedImage;
using zktest::StderrCapture;
using zktest::SyntheticImage;
using zktest::SyntheticSymbol;
using zktest::WithoutLine;

// Collects what the lookup callback reported; calls stays 0 when nothing is reported.
struct Found {
  int calls = 0;
  uint64_t address = 0;
  std::string name;
};

// Counts each report and keeps the last address and name, copying the name into a std::string so
// it outlives the call.
void Record(zk_vm_address_t address, const char* name, void* context) {
  auto* found = static_cast<Found*>(context);
  ++found->calls;
  found->address = address;
  found->name = name;
}

struct NmSymbol {
  uint64_t address;
  char type;
  std::string name;
};

// Reads address, type letter and name triples, with hex addresses, until a read fails. The lookup
// test relies on the listing being in ascending address order.
std::vector<NmSymbol> ReadNm(const std::string& name) {
  std::vector<NmSymbol> symbols;
  std::ifstream in(zktest::FixturePath(name));
  std::string addr, type, sym;
  while (in >> addr >> type >> sym) symbols.push_back({std::stoull(addr, nullptr, 16), type[0], sym});
  return symbols;
}

class SymbolLookup : public ::testing::TestWithParam<const char*> {};

// Every symbol llvm-nm lists is named for a PC at its start and for one
// just before the next listed symbol.
TEST_P(SymbolLookup, EveryListedSymbolIsFoundForAPcInsideIt) {
  std::string lib = GetParam();
  std::string error;
  const mach_header* header = zk_dyld_load_image(zktest::FixturePath(lib + ".dylib").c_str(), &error);
  ASSERT_NE(header, nullptr) << error;
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), lib.c_str(), reinterpret_cast<uint64_t>(header)),
            ZKCRASH_ESUCCESS);
  std::vector<NmSymbol> symbols = ReadNm(lib + ".nm");
  ASSERT_GE(symbols.size(), 5u);
  for (size_t i = 0; i < symbols.size(); ++i) {
    // Checks each symbol's first byte and, for every symbol but the last, the byte just before the
    // next listed symbol. Listing addresses are unslid.
    std::vector<uint64_t> pcs = {symbols[i].address};
    if (i + 1 < symbols.size()) pcs.push_back(symbols[i + 1].address - 1);
    for (uint64_t pc : pcs) {
      Found found;
      EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, pc + image.vmaddr_slide, Record, &found), ZKCRASH_ESUCCESS);
      EXPECT_EQ(found.calls, 1);
      EXPECT_EQ(found.name, symbols[i].name) << std::hex << pc;
      // The reported address is the symbol's start plus the slide, not the PC that was looked up.
      EXPECT_EQ(found.address, symbols[i].address + image.vmaddr_slide);
    }
  }
  // Below the first symbol nothing qualifies.
  Found found;
  // Unslid 0x10 lies inside the Mach header, below every symbol.
  EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, image.vmaddr_slide + 0x10, Record, &found), ZKCRASH_ENOTFOUND);
  EXPECT_EQ(found.calls, 0);
  zkcrash_nasync_macho_free(&image);
  zk_dyld_unload_image(header);
}

// Runs the test against both the full fixture and its copy without local symbols.
INSTANTIATE_TEST_SUITE_P(Fixtures, SymbolLookup, ::testing::Values("libsyms", "libsyms_x"));

TEST(SymbolLookupStripped, LocalFunctionResolvesToThePrecedingExportedSymbolWithoutLocals) {
  // _local_nofp_mix is listed in libsyms but not in the -x copy.
  uint64_t local_mix = 0;
  for (const NmSymbol& s : ReadNm("libsyms.nm"))
    if (s.name == "_local_nofp_mix") local_mix = s.address;
  ASSERT_NE(local_mix, 0u);
  for (const NmSymbol& s : ReadNm("libsyms_x.nm")) EXPECT_NE(s.name, "_local_nofp_mix");
  struct Case {
    const char* lib;
    const char* expected;
  } cases[] = {{"libsyms.dylib", "_local_nofp_mix"}, {"libsyms_x.dylib", "_exported_fp_chain"}};
  for (const Case& c : cases) {
    const mach_header* header = zk_dyld_load_image(zktest::FixturePath(c.lib).c_str(), nullptr);
    ASSERT_NE(header, nullptr);
    zkcrash_async_image image;
    ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), c.lib, reinterpret_cast<uint64_t>(header)), ZKCRASH_ESUCCESS);
    Found found;
    // The PC is four bytes into the local function. With locals present it names that function;
    // without them it names the nearest listed symbol below it.
    EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, local_mix + 4 + image.vmaddr_slide, Record, &found), ZKCRASH_ESUCCESS);
    EXPECT_EQ(found.name, c.expected);
    zkcrash_nasync_macho_free(&image);
    zk_dyld_unload_image(header);
  }
}

TEST(SymbolReader, FixtureTablesSplitIntoLocalAndGlobal) {
  const mach_header* header = zk_dyld_load_image(zktest::FixturePath("libsyms.dylib").c_str(), nullptr);
  ASSERT_NE(header, nullptr);
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "libsyms", reinterpret_cast<uint64_t>(header)), ZKCRASH_ESUCCESS);
  zkcrash_async_macho_symtab_reader reader;
  ASSERT_EQ(zkcrash_async_macho_symtab_reader_init(&reader, &image), ZKCRASH_ESUCCESS);
  // The local and global tables are counted separately, so a symbol is never in both.
  EXPECT_EQ(reader.nsyms_local, 3u);   // two local functions, one local table
  EXPECT_EQ(reader.nsyms_global, 5u);  // four exported functions, one datum
  ASSERT_NE(reader.symtab_local, nullptr);
  ASSERT_NE(reader.symtab_global, nullptr);
  for (uint32_t i = 0; i < reader.nsyms_global; ++i) {
    zkcrash_async_macho_symtab_entry e = zkcrash_async_macho_symtab_reader_read(&reader, reader.symtab_global, i);
    // Every entry in the global table has N_EXT set and a name starting with an underscore.
    EXPECT_TRUE(e.n_type & N_EXT);
    const char* name = zkcrash_async_macho_symtab_reader_symbol_name(&reader, e.n_strx);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name[0], '_');
  }
  zkcrash_async_macho_symtab_reader_free(&reader);
  zkcrash_nasync_macho_free(&image);
  zk_dyld_unload_image(header);
}

// Type bytes for a symbol defined in a section, without and with the external bit.
constexpr uint8_t kLocal = N_SECT;
constexpr uint8_t kExternal = N_SECT | N_EXT;

// Builds, places and initialises a synthetic image. placed is declared first, so it exists before
// image is initialised from its address.
struct SyntheticLookup {
  PlacedImage placed;
  zkcrash_async_image image;
  explicit SyntheticLookup(SyntheticImage& s) : placed(s.Build()) {
    EXPECT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/s/synth.dylib", placed.address()), ZKCRASH_ESUCCESS);
  }
  ~SyntheticLookup() { zkcrash_nasync_macho_free(&image); }
  // Takes an unslid PC, adds the image's slide and checks the returned error, so callers compare
  // against unslid table values.
  Found Lookup(uint64_t unslid_pc, zkcrash_error_t expect = ZKCRASH_ESUCCESS) {
    Found found;
    EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, unslid_pc + image.vmaddr_slide, Record, &found), expect);
    return found;
  }
};

TEST(SymbolReader, BestCandidateRules) {
  for (bool m64 : {true, false}) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << "m64=" << m64 << " swapped=" << swapped);
      SyntheticImage s;
      s.m64 = m64;
      s.swapped = swapped;
      const uint64_t t = s.text_vmaddr + SyntheticImage::kTextSection;
      s.nlocal = 2;
      s.symbols = {
          {"_local_a", kLocal, t + 0x10},
          {"_stab", 0x24 /* N_FUN */, t + 0x38},      // a debugging entry above the real symbol
          {"_first_equal", kExternal, t + 0x30},
          {"_second_equal", kExternal, t + 0x30},     // same value: the first in table order wins
          {"_undefined", N_UNDF | N_EXT, t + 0x34},   // not defined in a section
          {"_thumb", kExternal, t + 0x80, N_ARM_THUMB_DEF},
      };
      SyntheticLookup lookup(s);
      // t + 0x20 lies above _local_a at t + 0x10 and below every other candidate, so the local
      // symbol wins.
      EXPECT_EQ(lookup.Lookup(t + 0x20).name, "_local_a");
      // At t + 0x3c the N_FUN entry at t + 0x38 and the undefined one at t + 0x34 are nearer but
      // skipped. That leaves the two at t + 0x30, and the first one listed is reported.
      Found eq = lookup.Lookup(t + 0x3c);
      EXPECT_EQ(eq.name, "_first_equal");
      EXPECT_EQ(eq.address, t + 0x30 + lookup.image.vmaddr_slide);
      Found thumb = lookup.Lookup(t + 0x90);
      EXPECT_EQ(thumb.name, "_thumb");
      // The Thumb-flagged symbol is reported with bit 0 set on its slid address.
      EXPECT_EQ(thumb.address, (t + 0x80 + lookup.image.vmaddr_slide) | 1);  // normalized value
      // t + 0x0f is one byte below the lowest symbol, so nothing qualifies and Record is never
      // called.
      EXPECT_EQ(lookup.Lookup(t + 0x0f, ZKCRASH_ENOTFOUND).calls, 0);
    }
  }
}

TEST(SymbolReader, WithoutDysymtabEverySymbolIsSearched) {
  SyntheticImage s;
  const uint64_t t = s.text_vmaddr + SyntheticImage::kTextSection;
  s.with_dysymtab = false;
  s.symbols = {{"_a", kExternal, t}, {"_b", kLocal, t + 0x40}, {"_c", kExternal, t + 0x80}};
  SyntheticLookup lookup(s);
  zkcrash_async_macho_symtab_reader reader;
  ASSERT_EQ(zkcrash_async_macho_symtab_reader_init(&reader, &lookup.image), ZKCRASH_ESUCCESS);
  // Without LC_DYSYMTAB the reader has neither table, and lookup searches the whole symbol table,
  // so the local _b is found too.
  EXPECT_EQ(reader.symtab_global, nullptr);
  EXPECT_EQ(reader.symtab_local, nullptr);
  zkcrash_async_macho_symtab_reader_free(&reader);
  // t + 0x41 is one byte past _b, and t + 0x100 lies above the last symbol, _c.
  EXPECT_EQ(lookup.Lookup(t + 0x41).name, "_b");
  EXPECT_EQ(lookup.Lookup(t + 0x100).name, "_c");
}

TEST(SymbolReader, EmptyNameIsReturnedAsEmpty) {
  SyntheticImage s;
  const uint64_t t = s.text_vmaddr + SyntheticImage::kTextSection;
  // A symbol with an empty name is still reported, with that empty name.
  s.symbols = {{"", kExternal, t}};
  SyntheticLookup lookup(s);
  Found found = lookup.Lookup(t + 1);
  EXPECT_EQ(found.calls, 1);
  EXPECT_EQ(found.name, "");
}

TEST(SymbolReader, SymbolIndexRangesAreCheckedWithoutWrapping) {
  // iextdefsym + nextdefsym wraps to 0x10 in 32 bits, which is within nsyms.
  SyntheticImage s;
  const uint64_t t = s.text_vmaddr + SyntheticImage::kTextSection;
  // There are 0x20 external symbols, placed 8 bytes apart.
  for (int i = 0; i < 0x20; ++i) s.symbols.push_back({"_s" + std::to_string(i), kExternal, t + uint64_t(i) * 8});
  // 0xfffffff0 + 0x20 = 0x100000010; truncated to 32 bits that is 0x10, below nsyms 0x20. The
  // expected ZKCRASH_EINVAL shows the sum is checked without truncation, and the log prints these
  // values in hex without a prefix.
  s.override_iextdefsym = 0xfffffff0u;
  s.override_nextdefsym = 0x20;
  PlacedImage placed(s.Build());
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "wrap", placed.address()), ZKCRASH_ESUCCESS);
  StderrCapture capture;
  Found found;
  // The reader refuses the table before any symbol is compared, so there is no callback.
  EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, t + image.vmaddr_slide, Record, &found), ZKCRASH_EINVAL);
  EXPECT_EQ(found.calls, 0);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_macho_symtab_reader_init: iextdefsym=100000010, ilocalsym=0 out of range nsym=20");
  zkcrash_nasync_macho_free(&image);
}

TEST(SymbolReader, NameRunningOffLinkeditIsAnError) {
  SyntheticImage s;
  const uint64_t t = s.text_vmaddr + SyntheticImage::kTextSection;
  s.symbols = {{"_x", kExternal, t}};
  std::vector<uint8_t> bytes = s.Build();
  // Point the name past the end of __LINKEDIT's 0x1000 bytes.
  uint32_t strx = 0x2000;
  // Byte 0x1000, the start of __LINKEDIT, holds the first symbol's string index here. 0x2000 lies
  // past that segment's 0x1000 bytes.
  memcpy(&bytes[0x1000], &strx, 4);
  PlacedImage placed(bytes);
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "n", placed.address()), ZKCRASH_ESUCCESS);
  StderrCapture capture;
  Found found;
  EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, t + image.vmaddr_slide, Record, &found), ZKCRASH_EINVAL);
  EXPECT_EQ(found.calls, 0);
  auto lines = capture.Lines();
  // Each message ends with its own newline: each line is followed by an empty one.
  ASSERT_EQ(lines.size(), 4u);
  // The reader's failure is logged first, then the lookup logs its own.
  EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_async_macho_symtab_reader_symbol_name: End of mobject reached while walking string");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(WithoutLine(lines[2]), "[ZKCrashReporter] zkcrash_async_macho_find_symbol_by_pc: Failed to read symbol name");
  EXPECT_EQ(lines[3], "");
  zkcrash_nasync_macho_free(&image);
}

TEST(SymbolReader, MissingSymtabIsNotFound) {
  SyntheticImage s;
  std::vector<uint8_t> bytes = s.Build();
  // Turn LC_SYMTAB (after the two segment commands) into an unknown command.
  size_t at = 32 + 152 + 72;
  uint32_t cmd;
  memcpy(&cmd, &bytes[at], 4);
  ASSERT_EQ(cmd, LC_SYMTAB);
  cmd = 0x7777;
  memcpy(&bytes[at], &cmd, 4);
  PlacedImage placed(bytes);
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "n", placed.address()), ZKCRASH_ESUCCESS);
  StderrCapture capture;
  Found found;
  // Without LC_SYMTAB the lookup gives ZKCRASH_ENOTFOUND rather than ZKCRASH_EINVAL, and logs one
  // line.
  EXPECT_EQ(zkcrash_async_macho_find_symbol_by_pc(&image, placed.address() + 0x900, Record, &found), ZKCRASH_ENOTFOUND);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_async_macho_symtab_reader_init: could not find LC_SYMTAB load command");
  zkcrash_nasync_macho_free(&image);
}

TEST(LazyString, LongStringMapsInTwoSteps) {
  zkcrash_async_mobject_set_mode(ZKCRASH_ASYNC_MOBJECT_COPY);
  SyntheticImage s;
  PlacedImage placed(s.Build());
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "str", placed.address()), ZKCRASH_ESUCCESS);
  zktest::Pages pages(4);
  const uint64_t page = zktest::Pages::page();
  // 5000 characters starting 100 bytes before the end of the first page.
  uint8_t* start = pages.data() + page - 100;
  memset(start, 'q', 5000);
  start[5000] = '\0';
  zkcrash_async_macho_string str;
  // Init only records the address: nothing is mapped until the length or the pointer is asked for.
  ASSERT_EQ(zkcrash_async_macho_string_init(&str, &image, reinterpret_cast<uint64_t>(start)), ZKCRASH_ESUCCESS);
  EXPECT_FALSE(str.mapped);
  StderrCapture capture;
  uint64_t length = 0;
  // The first read covers one page and finds no NUL within it, so a larger read follows and one
  // remap message is logged.
  ASSERT_EQ(zkcrash_async_macho_string_get_length(&str, &length), ZKCRASH_ESUCCESS);
  EXPECT_EQ(length, 5000u);
  const char* p = nullptr;
  // Getting the pointer adds no log line after the length has been read.
  ASSERT_EQ(zkcrash_async_macho_string_get_pointer(&str, &p), ZKCRASH_ESUCCESS);
  EXPECT_EQ(std::string(p), std::string(5000, 'q'));
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);  // one remap: 4096 bytes, then 8192
  EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_async_macho_string_read: Mapped a string larger than one page! Remapping ...");
  zkcrash_async_macho_string_free(&str);

  // An empty string, and one that runs into unreadable memory.
  zkcrash_async_macho_string empty;
  // This address is the terminating NUL of the long string, so the length is 0.
  zkcrash_async_macho_string_init(&empty, &image, reinterpret_cast<uint64_t>(start) + 5000);
  ASSERT_EQ(zkcrash_async_macho_string_get_length(&empty, &length), ZKCRASH_ESUCCESS);
  EXPECT_EQ(length, 0u);
  zkcrash_async_macho_string_free(&empty);

  // Page 3 is made unreadable and page 2 is filled with 'r' and no terminator, so a string
  // starting 10 bytes into page 2 can only end past the readable memory.
  pages.Protect(3, PROT_NONE);
  memset(pages.data() + 2 * page, 'r', page);
  zkcrash_async_macho_string unterminated;
  zkcrash_async_macho_string_init(&unterminated, &image, pages.address() + 2 * page + 10);
  StderrCapture capture2;
  // No NUL is found before page 3, so the read fails with ZKCRASH_EINVAL and logs two lines, the
  // second for the failed remap.
  EXPECT_EQ(zkcrash_async_macho_string_get_length(&unterminated, &length), ZKCRASH_EINVAL);
  auto lines2 = capture2.Lines();
  ASSERT_EQ(lines2.size(), 2u);
  EXPECT_EQ(WithoutLine(lines2[1]), "[ZKCrashReporter] zkcrash_async_macho_string_read: Failed to remap additional space ...");
  zkcrash_async_macho_string_free(&unterminated);
  zkcrash_nasync_macho_free(&image);
}

}  // namespace
