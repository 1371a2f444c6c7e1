/*
 * Tests Objective-C method lookup from image metadata, and the symbol lookup built on top of it.
 * The targets are fixture libraries loaded into this process, a synthetic image and a hand-built
 * 32-bit image. A callback formats each hit as +[Class sel] or -[Class sel] and counts its calls.
 * The expected names come from the fixtures' symbol tables with any category removed. Some cases
 * patch the loaded metadata in place, such as a realized class's data pointer or a duplicated
 * implementation, and restore it afterwards. A symbol cache is initialised and freed around each
 * run of lookups, and its flags show which metadata form was read.
 */
#include "crashreporter/async/zkcrash_async_objc.h"
#include "crashreporter/async/zkcrash_async_symbol.h"
#include "tests/crashreporter/helpers/crash_test_support.h"
#include "tests/crashreporter/helpers/macho_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zktest::LoadedFixture;
using zktest::StderrCapture;
using zktest::WithoutLine;

// Builds the string from its reported length rather than a terminator. If either query fails it
// returns a marker instead, so a bad string shows up in the compared name.
std::string Text(zkcrash_async_macho_string* s) {
  const char* p = nullptr;
  uint64_t n = 0;
  if (zkcrash_async_macho_string_get_length(s, &n) != ZKCRASH_ESUCCESS ||
      zkcrash_async_macho_string_get_pointer(s, &p) != ZKCRASH_ESUCCESS)
    return "<unreadable>";
  return std::string(p, n);
}

// Outcome of one lookup: how many times the callback ran, the last name it formatted, and the
// implementation address passed with that name.
struct Found {
  int calls = 0;
  std::string name;
  zk_vm_address_t imp = 0;
};

// Lookup callback, whose context must point at a Found. A class method gets "+[" and an instance
// method "-[", as in -[ZKRoot value]; each call overwrites the previous name.
void Record(bool is_class_method, zkcrash_async_macho_string* class_name, zkcrash_async_macho_string* method_name,
            zk_vm_address_t imp, void* context) {
  auto* found = static_cast<Found*>(context);
  ++found->calls;
  found->name = std::string(is_class_method ? "+[" : "-[") + Text(class_name) + " " + Text(method_name) + "]";
  found->imp = imp;
}

// Every method listed in the fixture's symbol table, by its symbol name.
std::vector<std::pair<std::string, uint64_t>> Methods(const LoadedFixture& lib) {
  std::vector<std::pair<std::string, uint64_t>> methods;
  for (const auto& [name, offset] : lib.symbols())
    if (name.size() > 2 && (name[0] == '-' || name[0] == '+') && name[1] == '[') methods.push_back({name, offset});
  return methods;
}

// "-[ZKRoot(Extras) extraCount]" is reported as "-[ZKRoot extraCount]".
std::string WithoutCategory(std::string name) {
  // Erases from the first '(' through the first ')' inclusive, which is close-open+1 characters.
  // In the example above, '(' is at 8 and ')' at 15, so 8 characters go. Names without parentheses
  // come back unchanged.
  size_t open = name.find('('), close = name.find(')');
  if (open != std::string::npos && close != std::string::npos) name.erase(open, close - open + 1);
  return name;
}

// Parameterised by fixture name, which is resolved under ../objc/.
class ObjcFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(ObjcFixtures, EveryMethodIsNamedForPcsInsideIt) {
  LoadedFixture lib(std::string("../objc/") + GetParam());
  ASSERT_TRUE(lib.ok()) << lib.error();
  std::vector<std::pair<std::string, uint64_t>> methods = Methods(lib);
  ASSERT_FALSE(methods.empty());
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  for (const auto& [name, offset] : methods) {
    // Delta 0 is the method's first byte and delta 3 a pc inside it. Both must name the method and
    // report its start as imp.
    for (uint64_t delta : {0, 3}) {
      Found found;
      uint64_t pc = lib.address() + offset + delta;
      ASSERT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, pc, Record, &found), ZKCRASH_ESUCCESS) << name;
      EXPECT_EQ(found.calls, 1);
      EXPECT_EQ(found.name, WithoutCategory(name));
      EXPECT_EQ(found.imp, lib.address() + offset);
    }
  }
  // After the lookups, the cache remembers that modern metadata was read and which image it came
  // from.
  EXPECT_TRUE(cache.got_objc2_info);
  EXPECT_EQ(cache.last_image, lib.image());
  // Below every method of the image.
  Found none;
  // 0x10 past the load address lies below every method, so no method precedes the pc.
  EXPECT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, lib.address() + 0x10, Record, &none), ZKCRASH_ENOTFOUND);
  EXPECT_EQ(none.calls, 0);
  zkcrash_async_symbol_cache_free(&cache);
  // Freeing the cache empties its class cache.
  EXPECT_EQ(cache.class_cache_size, 0u);
}

// Classes and a category; one class without categories (no category list);
// relative method lists whose names go through selector references.
INSTANTIATE_TEST_SUITE_P(Images, ObjcFixtures,
                         ::testing::Values("libobjc_classes", "libobjc_solo", "libobjc_relative"));

TEST(ObjcMetadata, ImagesWithoutMetadataAndWithoutACache) {
  // This fixture has no Objective-C metadata.
  LoadedFixture lib("libunwind_chain");
  ASSERT_TRUE(lib.ok()) << lib.error();
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  Found found;
  StderrCapture capture;
  // With a cache, missing metadata is an ordinary not-found and logs nothing.
  EXPECT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, lib.runtime_address("chain_fp"), Record, &found),
            ZKCRASH_ENOTFOUND);
  // Without a cache, the call fails with EACCESS instead and writes the only captured line.
  EXPECT_EQ(zkcrash_async_objc_find_method(lib.image(), nullptr, lib.runtime_address("chain_fp"), Record, &found),
            ZKCRASH_EACCESS);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);  // not-found is silent
  // Only "failure 7" is required in the line; the rest of its wording is not pinned.
  EXPECT_NE(lines[0].find("failure 7"), std::string::npos) << lines[0];
  // No modern metadata was found, so the flag stays clear.
  EXPECT_FALSE(cache.got_objc2_info);
  zkcrash_async_symbol_cache_free(&cache);
}

TEST(ObjcMetadata, RealizedClassDataIsFollowedToItsReadOnlyPart) {
  LoadedFixture lib("../objc/libobjc_classes");
  ASSERT_TRUE(lib.ok()) << lib.error();
  // What the runtime does when it realizes a class: the data pointer goes
  // to a read-write record (flag bit 31) that points at the compiler's
  // class_ro. Here twice: once directly, once through an extension (bit 0).
  auto* cls = reinterpret_cast<uint64_t*>(lib.runtime_address("OBJC_CLASS_$_ZKChild"));
  // Word 4 of the class record is the data pointer. It is saved here and restored once both
  // layouts have been tried.
  uint64_t original_ro = cls[4];
  struct ReadWrite {
    uint32_t flags, version;
    uint64_t ro;
  };
  // The extension holds the class_ro pointer in its first word. The read-write record points at it
  // with bit 0 set as a tag.
  uint64_t extension[2] = {original_ro, 0};
  ReadWrite direct = {0x80000000u, 7, original_ro};
  ReadWrite extended = {0x80000000u, 7, reinterpret_cast<uint64_t>(extension) | 1};
  for (ReadWrite* rw : {&direct, &extended}) {
    cls[4] = reinterpret_cast<uint64_t>(rw);
    zkcrash_async_symbol_cache cache;
    zkcrash_async_symbol_cache_init(&cache);
    Found found;
    // Each layout gets a fresh cache, so a class cached from the first layout cannot answer for
    // the second.
    ASSERT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, lib.runtime_address("-[ZKChild twice]") + 1, Record,
                                             &found),
              ZKCRASH_ESUCCESS);
    EXPECT_EQ(found.name, "-[ZKChild twice]");
    zkcrash_async_symbol_cache_free(&cache);
  }
  // Restores the compiler's pointer so the loaded image is left as it was found.
  cls[4] = original_ro;
}

TEST(ObjcMetadata, SharedImplementationIsReportedForTheFirstMethodVisited) {
  LoadedFixture lib("../objc/libobjc_classes");
  ASSERT_TRUE(lib.ok()) << lib.error();
  // ZKRoot's instance methods: value, then setValue:; give setValue: the
  // implementation of value.
  auto* list = reinterpret_cast<uint8_t*>(lib.runtime_address("_OBJC_$_INSTANCE_METHODS_ZKRoot"));
  uint64_t first_imp, second_imp;
  // The method list has an 8-byte header and 24-byte entries, with the implementation 16 bytes
  // into each entry. Entry 0's implementation is therefore at 8+16 and entry 1's at 8+24+16.
  std::memcpy(&first_imp, list + 8 + 16, 8);
  std::memcpy(&second_imp, list + 8 + 24 + 16, 8);
  ASSERT_EQ(first_imp, lib.runtime_address("-[ZKRoot value]"));
  // Both entries now point at value's code.
  std::memcpy(list + 8 + 24 + 16, &first_imp, 8);
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  Found found;
  EXPECT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, first_imp + 4, Record, &found), ZKCRASH_ESUCCESS);
  // The callback runs only once: the second entry, which has the same implementation, is not
  // reported.
  EXPECT_EQ(found.calls, 1);
  EXPECT_EQ(found.name, "-[ZKRoot value]");
  zkcrash_async_symbol_cache_free(&cache);
  // Restores setValue:'s own implementation.
  std::memcpy(list + 8 + 24 + 16, &second_imp, 8);
}

TEST(ObjcMetadata, FailedClassCacheIsSlowerNotWrong) {
  LoadedFixture lib("../objc/libobjc_classes");
  ASSERT_TRUE(lib.ok()) << lib.error();
  // Makes the class-cache allocation fail for the lookups that follow, until it is switched back.
  zkcrash_async_objc_fail_cache_allocation_for_testing(true);
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  Found found;
  StderrCapture capture;
  EXPECT_EQ(zkcrash_async_objc_find_method(lib.image(), &cache, lib.runtime_address("+[ZKChild version]") + 2, Record,
                                           &found),
            ZKCRASH_ESUCCESS);
  std::vector<std::string> lines = capture.Lines();
  // Switched back before the asserts, so a failing ASSERT cannot leave later cases without a class
  // cache.
  zkcrash_async_objc_fail_cache_allocation_for_testing(false);
  EXPECT_EQ(found.name, "+[ZKChild version]");
  // The lookup still succeeds by walking the metadata directly, and the class cache stays at size
  // 0.
  EXPECT_EQ(cache.class_cache_size, 0u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(WithoutLine(lines[0]),
            "[ZKCrashReporter] cache_set: vm_allocate failed with error 6, the class cache could not be initialized and "
            "ObjC parsing will be substantially slower");
  zkcrash_async_symbol_cache_free(&cache);
}

// Symbol callback, whose context must point at a pair that receives the name and the address.
void KeepSymbol(zk_vm_address_t address, const char* name, void* context) {
  auto* found = static_cast<std::pair<std::string, zk_vm_address_t>*>(context);
  found->first = name;
  found->second = address;
}

TEST(SymbolLookup, StrategiesAndTheCloserAnswer) {
  LoadedFixture lib("../objc/libobjc_classes");
  ASSERT_TRUE(lib.ok()) << lib.error();
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  // Runtime addresses of a plain function and two category methods. The cases below show which of
  // them each strategy finds.
  uint64_t plain = lib.runtime_address("zk_plain_function");
  uint64_t category = lib.runtime_address("-[ZKRoot(Extras) extraCount]");
  uint64_t kind = lib.runtime_address("+[ZKRoot(Extras) extraKind]");
  struct Case {
    uint64_t pc;
    zkcrash_async_symbol_strategy_t strategy;
    zkcrash_error_t err;
    std::string name;
    uint64_t address;
  } cases[] = {
      {plain + 4, 0, ZKCRASH_ENOTFOUND, "", 0},
      {plain + 4, 1, ZKCRASH_ESUCCESS, "_zk_plain_function", plain},
      // The metadata knows only methods: the nearest one below.
      {plain + 4, 2, ZKCRASH_ESUCCESS, "+[ZKRoot extraKind]", kind},
      {plain + 4, 3, ZKCRASH_ESUCCESS, "_zk_plain_function", plain},
      {category + 1, 1, ZKCRASH_ESUCCESS, "-[ZKRoot(Extras) extraCount]", category},
      {category + 1, 2, ZKCRASH_ESUCCESS, "-[ZKRoot extraCount]", category},
      // Equal addresses: the method's name wins.
      {category + 1, 3, ZKCRASH_ESUCCESS, "-[ZKRoot extraCount]", category},
  };
  // Strategy 0 searches nothing and fails. Strategy 1 reads the symbol table, giving the
  // underscored name with the category kept. Strategy 2 reads the metadata, which drops the
  // category and can only answer with a method, so for plain+4 it gives extraKind, the nearest
  // method below. Strategy 3 uses both and keeps the answer closer below the pc, which is the
  // plain function for plain+4.
  for (const Case& c : cases) {
    std::pair<std::string, zk_vm_address_t> found;
    // A fresh capture for each case, so each case sees only its own log lines.
    StderrCapture capture;
    EXPECT_EQ(zkcrash_async_find_symbol(lib.image(), c.strategy, &cache, c.pc, KeepSymbol, &found), c.err)
        << c.strategy;
    std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(found.first, c.name) << c.strategy;
    EXPECT_EQ(found.second, c.address) << c.strategy;
    // Only not-found writes a log line, which names the pc and the image's file name. Successful
    // lookups stay silent.
    if (c.err == ZKCRASH_ENOTFOUND) {
      ASSERT_EQ(lines.size(), 1u);
      char expected[160];
      snprintf(expected, sizeof(expected),
               "[ZKCrashReporter] zkcrash_async_find_symbol: Could not find symbol for pc 0x%llx in libobjc_classes.dylib",
               static_cast<unsigned long long>(c.pc));
      EXPECT_EQ(WithoutLine(lines[0]), expected);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  zkcrash_async_symbol_cache_free(&cache);
}

TEST(SymbolLookup, LongNamesAreCutAt255Characters) {
  zktest::SyntheticImage synthetic;
  // 300 characters, an underscore followed by n's, which is longer than the 255 that are kept.
  std::string long_name(300, 'n');
  long_name[0] = '_';
  // A single external section symbol at the start of the text section.
  synthetic.symbols = {{long_name, N_SECT | N_EXT, synthetic.text_vmaddr + zktest::SyntheticImage::kTextSection}};
  zktest::PlacedImage placed(synthetic.Build());
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/tmp/liblong.dylib", placed.address()), ZKCRASH_ESUCCESS);
  std::pair<std::string, zk_vm_address_t> found;
  // The pc is 8 bytes past that only symbol. It is found through the symbol table with no cache at
  // all.
  EXPECT_EQ(zkcrash_async_find_symbol(&image, ZKCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE, nullptr,
                                      placed.address() + zktest::SyntheticImage::kTextSection + 8, KeepSymbol, &found),
            ZKCRASH_ESUCCESS);
  // The callback receives only the first 255 characters.
  EXPECT_EQ(found.first, long_name.substr(0, 255));
  zkcrash_nasync_macho_free(&image);
}

}  // namespace

namespace {

// Checks that the fixture loader rebased the pointer words in the class record to runtime
// addresses of this load.
TEST(DyldStandIn, DataPointersAreRebasedToTheLoadAddress) {
  zktest::LoadedFixture lib("../objc/libobjc_classes");
  ASSERT_TRUE(lib.ok()) << lib.error();
  auto* cls = reinterpret_cast<const uint64_t*>(lib.runtime_address("OBJC_CLASS_$_ZKChild"));
  EXPECT_EQ(cls[0], lib.runtime_address("OBJC_METACLASS_$_ZKChild"));  // isa
  EXPECT_EQ(cls[1], lib.runtime_address("OBJC_CLASS_$_ZKRoot"));       // superclass
  EXPECT_EQ(cls[2], 0u);  // the runtime's empty cache: bound, not rebased, and left unbound here
}

}  // namespace

namespace {

// A 32-bit image with legacy metadata, placed below 4 GiB at its preferred
// address: __TEXT (header, code at +0x800) and __OBJC (one module whose
// symbol table lists class ZKLegacy: instance methods through a method-list
// array, class methods through a single list on the metaclass).
class LegacyImage {
 public:
  // Maps two pages with MAP_32BIT so that every address fits the 32-bit fields. If the mapping
  // fails, base_ stays null and ok() reports it.
  LegacyImage() {
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    if (base_ == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    // a is written into every pointer field, since the image is read where it is placed.
    const uint32_t a = address();
    // Header and two segment commands.
    put(0, MH_MAGIC), put(4, CPU_TYPE_X86), put(8, 3), put(12, MH_DYLIB), put(16, 2);
    // Size of the commands: two 56-byte segment commands and one 68-byte section. Flags are 0.
    put(20, 56 + 56 + 68), put(24, 0);
    size_t at = 28;
    put(at, LC_SEGMENT), put(at + 4, 56), name(at + 8, "__TEXT");
    // __TEXT covers the first 0x1000 bytes at a, from file offset 0.
    put(at + 24, a), put(at + 28, 0x1000), put(at + 32, 0), put(at + 36, 0x1000), put(at + 40, 5), put(at + 44, 5);
    at += 56;
    put(at, LC_SEGMENT), put(at + 4, 56 + 68), name(at + 8, "__OBJC");
    // __OBJC covers the second 0x1000 bytes, from file offset 0x1000, and carries one section.
    put(at + 24, a + 0x1000), put(at + 28, 0x1000), put(at + 32, 0x1000), put(at + 36, 0x1000), put(at + 40, 3),
        put(at + 44, 3), put(at + 48, 1);
    at += 56;
    // Its single __module_info section is 16 bytes at a+0x1000 and holds one module record.
    name(at, "__module_info"), name(at + 16, "__OBJC"), put(at + 32, a + 0x1000), put(at + 36, 16);
    // Module, symbol table, class, metaclass, method lists, names.
    put(0x1000, 7), put(0x1004, 16), put(0x1008, 0), put(0x100c, a + 0x1100);
    // Symbol table: no selector references, one class definition, no categories, then the class
    // pointer to +0x1200.
    put(0x1100, 0), put(0x1104, 0), put16(0x1108, 1), put16(0x110a, 0), put(0x110c, a + 0x1200);
    // Class at +0x1200: its isa is the metaclass at +0x1240, its name is at +0x1400, and word 7
    // points to the method-list array at +0x1300.
    put(0x1200, a + 0x1240), put(0x1208, a + 0x1400), put(0x1210, 0), put(0x121c, a + 0x1300);
    // The metaclass shares the name, has 0x4000 in its info word, and points word 7 straight at
    // the method list at +0x1360.
    put(0x1240, 0), put(0x1248, a + 0x1400), put(0x1250, 0x4000), put(0x125c, a + 0x1360);
    // The array holds one list pointer, followed by an all-ones word that ends it.
    put(0x1300, a + 0x1320), put(0x1304, 0xffffffff);
    // Instance method list: a zero word, a count of 2, then 12-byte entries of name, types and
    // implementation.
    put(0x1320, 0), put(0x1324, 2);
    // run starts at +0x800 and stop at +0x840.
    put(0x1328, a + 0x1410), put(0x132c, 0), put(0x1330, a + 0x800);
    put(0x1334, a + 0x1420), put(0x1338, 0), put(0x133c, a + 0x840);
    // Class method list with one entry: create at +0x880.
    put(0x1360, 0), put(0x1364, 1);
    put(0x1368, a + 0x1430), put(0x136c, 0), put(0x1370, a + 0x880);
    // Each name is copied with its NUL into its own 16-byte slot.
    std::memcpy(base_ + 0x1400, "ZKLegacy", 9);
    std::memcpy(base_ + 0x1410, "run", 4);
    std::memcpy(base_ + 0x1420, "stop", 5);
    std::memcpy(base_ + 0x1430, "create", 7);
  }
  ~LegacyImage() {
    if (base_ != nullptr) munmap(base_, kSize);
  }
  bool ok() const { return base_ != nullptr; }
  // Truncates to 32 bits, which loses nothing because the mapping used MAP_32BIT.
  uint32_t address() const { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(base_)); }

 private:
  static constexpr size_t kSize = 0x2000;
  void put(size_t at, uint32_t v) { std::memcpy(base_ + at, &v, 4); }
  void put16(size_t at, uint16_t v) { std::memcpy(base_ + at, &v, 2); }
  // Segment and section names are 16-byte fields, and strncpy pads shorter names with zeros.
  void name(size_t at, const char* text) { std::strncpy(reinterpret_cast<char*>(base_ + at), text, 16); }
  uint8_t* base_ = nullptr;
};

TEST(ObjcMetadata, LegacyModuleInfoOfA32BitImage) {
  LegacyImage legacy;
  ASSERT_TRUE(legacy.ok());
  zkcrash_async_image image;
  ASSERT_EQ(zkcrash_nasync_macho_init(&image, mach_task_self(), "/tmp/liblegacy.dylib", legacy.address()),
            ZKCRASH_ESUCCESS);
  zkcrash_async_symbol_cache cache;
  zkcrash_async_symbol_cache_init(&cache);
  const uint64_t a = legacy.address();
  struct Case {
    uint64_t pc;
    zkcrash_error_t err;
    std::string name;
  } cases[] = {
      {a + 0x7ff, ZKCRASH_ENOTFOUND, ""},
      {a + 0x800, ZKCRASH_ESUCCESS, "-[ZKLegacy run]"},
      {a + 0x845, ZKCRASH_ESUCCESS, "-[ZKLegacy stop]"},
      {a + 0x900, ZKCRASH_ESUCCESS, "+[ZKLegacy create]"},
  };
  // 0x7ff lies below run, the first method. 0x845 falls inside stop, the nearest method below it.
  // 0x900 is past create at 0x880, the highest method, so it is still reported as create.
  for (const Case& c : cases) {
    Found found;
    EXPECT_EQ(zkcrash_async_objc_find_method(&image, &cache, c.pc, Record, &found), c.err) << std::hex << c.pc;
    EXPECT_EQ(found.name, c.name);
  }
  // Only legacy metadata was read, so the modern flag stays clear.
  EXPECT_FALSE(cache.got_objc2_info);
  zkcrash_async_symbol_cache_free(&cache);

  // Once an image was read as modern metadata, the legacy form is not
  // looked for again.
  LoadedFixture modern("../objc/libobjc_solo");
  ASSERT_TRUE(modern.ok()) << modern.error();
  // The same cache is initialised again after its free and used for a modern image.
  zkcrash_async_symbol_cache_init(&cache);
  Found found;
  ASSERT_EQ(zkcrash_async_objc_find_method(modern.image(), &cache, modern.runtime_address("-[ZKSolo alone]"), Record, &found),
            ZKCRASH_ESUCCESS);
  EXPECT_TRUE(cache.got_objc2_info);
  // a+0x845 was found as stop above. With the modern flag now set, the legacy image is no longer
  // searched.
  EXPECT_EQ(zkcrash_async_objc_find_method(&image, &cache, a + 0x845, Record, &found), ZKCRASH_ENOTFOUND);
  zkcrash_async_symbol_cache_free(&cache);
  zkcrash_nasync_macho_free(&image);
}

}  // namespace
