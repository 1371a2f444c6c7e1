// Decoding crash report files into the report model: the header checks, a
// full round trip of a report built in the writer's order, the refusals of
// each section, and the address lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReport.h"
#include "crashreporter/report/tools/ReportBuilder.h"

namespace {

using zkreport::Report;

// The smallest report the reader accepts: one thread, one image.
Report minimalReport() {
  Report r;
  // The one thread is marked crashed, and its single frame has no symbol. That frame sits at
  // 0x1000, the base of the single image, which spans [0x1000, 0x1100).
  r.threads = {zkreport::Thread{true, {{"rip", 0x1000}}, {{0x1000, std::nullopt}}}};
  r.images = {zkreport::Image{0x1000, 0x100, "/usr/lib/libone.dylib", std::nullopt, std::nullopt}};
  return r;
}

// Decodes bytes that must be refused and returns the refusal's description, so each case compares
// one string. Every refusal must carry the reporter's error domain, the invalid-report code and no
// underlying error. If the bytes decode, or no error object comes back, it returns "<decoded>",
// which no expected text equals.
std::string decodeError(const std::vector<uint8_t>& bytes) {
  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(bytes, &error);
  EXPECT_EQ(report, nullptr);
  if (report != nullptr || error == nullptr) return "<decoded>";
  EXPECT_EQ(error->domain, ZKCrashReporterErrorDomain);
  EXPECT_EQ(error->code, ZKCrashReporterErrorCrashReportInvalid);
  EXPECT_EQ(error->underlyingError, nullptr);
  return error->localizedDescription.value_or("<none>");
}

// Builds file bytes from a Report and decodes them, expecting success; on failure the error's
// description, if any, is attached to the message. The result can still be null, so callers assert
// on it before use.
ZKCrashReport::Ref decode(const Report& r) {
  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(zkreport::reportFile(r), &error);
  EXPECT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "");
  return report;
}

TEST(ReportReader, RefusesBadHeaders) {
  auto valid = zkreport::reportFile(minimalReport());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // Byte 6 lies inside the first eight bytes, the part the "header alone" case keeps, so this case
  // changes the magic alone.
  std::vector<uint8_t> badMagic = valid;
  badMagic[6] = 'H';
  // Nine bytes with byte 7 set to 2 are refused for the version, not as truncated. Eight bytes are
  // truncated, so the length check passes at nine and the version is read before the body.
  std::vector<uint8_t> version2(valid.begin(), valid.begin() + 9);
  version2[7] = 2;
  // A spelled-out header at version 1 followed by two 0xff bytes, which do not unpack as a message
  // body.
  std::vector<uint8_t> garbage = {'z', 'k', 'c', 'r', 'a', 's', 'h', 1, 0xff, 0xff};
  const std::vector<Case> cases = {
      {"empty", {}, "Could not decode truncated crash log"},
      {"header alone", std::vector<uint8_t>(valid.begin(), valid.begin() + 8),
       "Could not decode truncated crash log"},
      {"wrong magic", badMagic, "Could not decode invalid crash log header"},
      {"version 2", version2, "Could not decode unsupported crash report version: 2"},
      {"undecodable body", garbage, "An unknown error occured decoding the crash report"},
      {"cut short", std::vector<uint8_t>(valid.begin(), valid.end() - 3),
       "An unknown error occured decoding the crash report"},
  };
  // SCOPED_TRACE labels any failure inside the loop with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeError(c.bytes), c.error);
  }
  // A NULL error pointer is allowed.
  EXPECT_EQ(ZKCrashReport::initWithData_error(version2, nullptr), nullptr);
}

// Sets every field the builder takes and checks each one after decoding. Values sit at edges: an
// empty OS build, 512 frames with a symbol on every third, 64-bit values with the high bit set,
// and custom data containing 0 and 0xff.
TEST(ReportReader, RoundTripOfAFullReport) {
  Report r;
  r.reportUuid = std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  r.osVersion = "10.13.6";
  // The empty build must come back as a present empty string, not as absent; the absent case is
  // checked in the next test.
  r.osBuild = "";
  r.timestamp = 1700000000;
  r.model = "Macmini8,1";
  r.cpuType = 0x1000007;
  r.cpuSubtype = 8;
  r.processorCount = 6;
  r.logicalProcessorCount = 12;
  r.identifier = "com.zemvok.datarecovery";
  r.version = "77";
  r.marketingVersion = "3.0";
  r.processName = "Zemvok";
  r.processId = 4321;
  r.processPath = "/Applications/Zemvok.app/Contents/MacOS/Zemvok";
  r.parentProcessName = "launchd";
  r.parentProcessId = 1;
  r.native = false;
  r.startTime = 1699999000;

  zkreport::Thread crashed;
  crashed.crashed = true;
  // 21 registers reg0 to reg20, each valued 0x1111 times its index, so reg20 holds 0x15554.
  for (int i = 0; i < 21; i++) crashed.registers.push_back({"reg" + std::to_string(i), 0x1111ull * i});
  // Frames are 16 bytes apart from 0x100000000. Frames 0, 3, 6 and so on get a symbol starting 4
  // bytes below the pc, so frame 3 at 0x100000030 gets _fn3 starting at 0x10000002c.
  for (int i = 0; i < 512; i++) {
    zkreport::Frame f{0x100000000ull + 16ull * i, std::nullopt};
    if (i % 3 == 0) f.symbol = std::make_pair("_fn" + std::to_string(i), f.pc - 4);
    crashed.frames.push_back(f);
  }
  zkreport::Thread other;
  // No registers and one symbolized frame whose symbol has no end address; the decoded end address
  // reads 0.
  other.frames = {{0x7fff00000010, std::make_pair(std::string("_mach_msg_trap"), 0x7fff00000000ull)}};
  // The uncrashed thread comes first, and the decoded thread numbers follow list order: 0 for it,
  // 1 for the crashed one.
  r.threads = {other, crashed};
  // The first image's UUID is only 4 bytes and still decodes, as lowercase hex "0001abff". Its
  // code-type pair has a subtype with the top bit set. The second image has neither.
  r.images = {
      {0x100000000, 0x4000, "/Applications/Zemvok.app/Contents/MacOS/Zemvok",
       std::vector<uint8_t>{0x00, 0x01, 0xab, 0xff}, std::make_pair(0x1000007ull, 0x80000003ull)},
      {0x7fff00000000, 0x1000, "/usr/lib/system/libsystem_kernel.dylib", std::nullopt, std::nullopt},
  };
  // Two exception frames, only the first symbolized, so both frame shapes pass through the
  // exception path.
  r.exception = Report::Exception{"NSRangeException", "index 3 beyond bounds",
                                  {{0x100000020, std::make_pair(std::string("_throw"), 0x100000000ull)},
                                   {0x100000040, std::nullopt}}};
  r.signalName = "SIGBUS";
  r.signalCode = "BUS_ADRERR";
  r.signalAddress = 0xdeadbeef;
  // An all-ones type and a code near the top check that 64-bit Mach values are not narrowed.
  r.mach = Report::Mach{0xffffffffffffffffull, {2, 0xfffffffffffffff0ull}};
  r.customData = std::vector<uint8_t>{0, 1, 2, 0xff};

  auto bytes = zkreport::reportFile(r);
  // protobuf-c accounts for every byte of the body.
  auto* message = zkcrash__crash_report__unpack(nullptr, bytes.size() - 8, bytes.data() + 8);
  ASSERT_NE(message, nullptr);
  // The body starts right after an 8-byte header; a repacked size equal to the body's length ties
  // that header size to 8.
  EXPECT_EQ(zkcrash__crash_report__get_packed_size(message), bytes.size() - 8);
  // A null allocator here matches the null allocator given to unpack.
  zkcrash__crash_report__free_unpacked(message, nullptr);

  auto report = decode(r);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->uuidRef());
  // Only the first and last of the 16 bytes are checked, which is enough to show order is kept.
  EXPECT_EQ((*report->uuidRef())[0], 1);
  EXPECT_EQ((*report->uuidRef())[15], 16);

  const auto& sys = *report->systemInfo();
  // The operating system and architecture were left at the builder's values, which decode as 0 and
  // 1. Reset, the operating system reads 3.
  EXPECT_EQ(sys.operatingSystem(), 0);
  EXPECT_EQ(sys.operatingSystemVersion(), "10.13.6");
  EXPECT_EQ(sys.operatingSystemBuild(), std::optional<std::string>(""));
  EXPECT_EQ(sys.architecture(), 1);
  ASSERT_TRUE(sys.timestamp());
  // The timestamp comes back as seconds since the epoch, unscaled.
  EXPECT_EQ(sys.timestamp()->time_since_epoch().count(), 1700000000);
  EXPECT_EQ(sys.processorInfo(), report->machineInfo()->processorInfo());  // the machine's, shared

  ASSERT_TRUE(report->hasMachineInfo());
  EXPECT_EQ(report->machineInfo()->modelName(), std::optional<std::string>("Macmini8,1"));
  // A type encoding of 1 goes with the raw type and subtype stored on the report.
  EXPECT_EQ(report->machineInfo()->processorInfo()->typeEncoding(), 1);
  EXPECT_EQ(report->machineInfo()->processorInfo()->type(), 0x1000007u);
  EXPECT_EQ(report->machineInfo()->processorInfo()->subtype(), 8u);
  EXPECT_EQ(report->machineInfo()->processorCount(), 6u);
  EXPECT_EQ(report->machineInfo()->logicalProcessorCount(), 12u);

  EXPECT_EQ(report->applicationInfo()->applicationIdentifier(), "com.zemvok.datarecovery");
  EXPECT_EQ(report->applicationInfo()->applicationVersion(), "77");
  EXPECT_EQ(report->applicationInfo()->applicationMarketingVersion(), std::optional<std::string>("3.0"));

  ASSERT_TRUE(report->hasProcessInfo());
  const auto& proc = *report->processInfo();
  EXPECT_EQ(proc.processName(), std::optional<std::string>("Zemvok"));
  EXPECT_EQ(proc.processID(), 4321u);
  EXPECT_EQ(proc.processPath(), r.processPath);
  EXPECT_EQ(proc.parentProcessName(), std::optional<std::string>("launchd"));
  EXPECT_EQ(proc.parentProcessID(), 1u);
  EXPECT_FALSE(proc.native());
  ASSERT_TRUE(proc.processStartTime());
  EXPECT_EQ(proc.processStartTime()->time_since_epoch().count(), 1699999000);

  ASSERT_EQ(report->threads().size(), 2u);
  const auto& t0 = *report->threads()[0];
  EXPECT_EQ(t0.threadNumber(), 0);
  EXPECT_FALSE(t0.crashed());
  // A thread stored without registers decodes to an empty list, not a refusal.
  EXPECT_TRUE(t0.registers().empty());
  ASSERT_EQ(t0.stackFrames().size(), 1u);
  EXPECT_EQ(t0.stackFrames()[0]->symbolInfo()->symbolName(), "_mach_msg_trap");
  // No end address was stored, so it reads 0 rather than being absent.
  EXPECT_EQ(t0.stackFrames()[0]->symbolInfo()->endAddress(), 0u);
  const auto& t1 = *report->threads()[1];
  EXPECT_EQ(t1.threadNumber(), 1);
  EXPECT_TRUE(t1.crashed());
  ASSERT_EQ(t1.registers().size(), 21u);
  EXPECT_EQ(t1.registers()[20]->registerName(), "reg20");
  // The value survives as a full 64-bit number: 0x1111 × 20 = 0x15554.
  EXPECT_EQ(t1.registers()[20]->registerValue(), 0x1111ull * 20);
  ASSERT_EQ(t1.stackFrames().size(), 512u);
  for (int i = 0; i < 512; i++) {
    const auto& f = *t1.stackFrames()[i];
    ASSERT_EQ(f.instructionPointer(), 0x100000000ull + 16ull * i);
    // A symbol must be present exactly on frames whose index is a multiple of 3. ASSERT stops at
    // the first mismatch instead of reporting up to 512 failures.
    ASSERT_EQ(f.symbolInfo() != nullptr, i % 3 == 0);
    if (f.symbolInfo()) {
      ASSERT_EQ(f.symbolInfo()->symbolName(), "_fn" + std::to_string(i));
      ASSERT_EQ(f.symbolInfo()->startAddress(), f.instructionPointer() - 4);
    }
  }

  ASSERT_EQ(report->images().size(), 2u);
  const auto& i0 = *report->images()[0];
  EXPECT_EQ(i0.imageBaseAddress(), 0x100000000u);
  EXPECT_EQ(i0.imageSize(), 0x4000u);
  EXPECT_TRUE(i0.hasImageUUID());
  // The stored bytes {0x00, 0x01, 0xab, 0xff} become two lowercase hex digits each, with leading
  // zeros kept.
  EXPECT_EQ(i0.imageUUID(), std::optional<std::string>("0001abff"));
  ASSERT_NE(i0.codeType(), nullptr);
  // The top-bit subtype 0x80000003 comes back unchanged, not sign-extended.
  EXPECT_EQ(i0.codeType()->subtype(), 0x80000003u);
  const auto& i1 = *report->images()[1];
  EXPECT_FALSE(i1.hasImageUUID());
  EXPECT_FALSE(i1.imageUUID());
  EXPECT_EQ(i1.codeType(), nullptr);

  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "NSRangeException");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "index 3 beyond bounds");
  // The exception's frame list is optional; with stored frames it is present.
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
  ASSERT_EQ(report->exceptionInfo()->stackFrames()->size(), 2u);
  EXPECT_EQ((*report->exceptionInfo()->stackFrames())[1]->instructionPointer(), 0x100000040u);

  EXPECT_EQ(report->signalInfo()->name(), "SIGBUS");
  EXPECT_EQ(report->signalInfo()->code(), "BUS_ADRERR");
  // The signal address keeps its full value.
  EXPECT_EQ(report->signalInfo()->address(), 0xdeadbeefu);
  ASSERT_NE(report->machExceptionInfo(), nullptr);
  EXPECT_EQ(report->machExceptionInfo()->type(), 0xffffffffffffffffull);
  // Both codes come back in order, including one with the top bits set.
  EXPECT_EQ(report->machExceptionInfo()->codes(), (std::vector<uint64_t>{2, 0xfffffffffffffff0ull}));
  EXPECT_EQ(report->customData(), (std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{0, 1, 2, 0xff})));
}

TEST(ReportReader, OptionalSectionsMayBeAbsent) {
  Report r = minimalReport();
  r.reportUuid.reset();
  r.hasMachineInfo = false;
  r.hasProcessInfo = false;
  r.operatingSystem.reset();
  r.osBuild.reset();
  // A timestamp of 0 counts as unset and decodes to no timestamp.
  r.timestamp = 0;
  auto report = decode(r);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->uuidRef());
  EXPECT_FALSE(report->hasMachineInfo());
  EXPECT_FALSE(report->hasProcessInfo());
  EXPECT_FALSE(report->hasExceptionInfo());
  EXPECT_EQ(report->machExceptionInfo(), nullptr);
  EXPECT_FALSE(report->customData());
  // The builder wrote no marketing version on this report, so it reads as absent.
  EXPECT_FALSE(report->applicationInfo()->applicationMarketingVersion());
  EXPECT_EQ(report->systemInfo()->operatingSystem(), 3);  // OS_UNKNOWN
  EXPECT_FALSE(report->systemInfo()->operatingSystemBuild());
  EXPECT_FALSE(report->systemInfo()->timestamp());
  // Without machine info the processor comes from the architecture.
  const auto& cpu = *report->systemInfo()->processorInfo();
  // Type 0x1000007 with subtype 3 matches the row for architecture 1 in the next test's table.
  EXPECT_EQ(cpu.typeEncoding(), 1);
  EXPECT_EQ(cpu.type(), 0x1000007u);
  EXPECT_EQ(cpu.subtype(), 3u);

  // A process without a start time has none.
  Zkcrash__CrashReport__ProcessInfo p = ZKCRASH__CRASH_REPORT__PROCESS_INFO__INIT;
  // An empty process message, at its init defaults, still decodes with a null error pointer; name
  // and start time are both absent.
  auto info = ZKCrashReport::extractProcessInfo_error(&p, nullptr);
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->processStartTime());
  EXPECT_FALSE(info->processName());
}

// Each row maps an architecture number to the processor type and subtype made from it. The type
// encoding is 1 in every row.
TEST(ReportReader, ProcessorFromEachArchitecture) {
  struct Case {
    int arch;
    uint64_t type, subtype;
  };
  for (const Case& c : std::vector<Case>{{0, 7, 3}, {1, 0x1000007, 3}, {2, 12, 6}, {3, 18, 0},
                                         {4, 0x1000012, 0}, {5, 12, 9}}) {
    auto cpu = ZKCrashReport::synthesizeProcessorInfoFromArchitecture_error(c.arch, nullptr);
    ASSERT_NE(cpu, nullptr) << c.arch;
    EXPECT_EQ(cpu->typeEncoding(), 1);
    EXPECT_EQ(cpu->type(), c.type) << c.arch;
    EXPECT_EQ(cpu->subtype(), c.subtype) << c.arch;
  }
  // An absent architecture reads as ARCHITECTURE_UNKNOWN, which no processor
  // is made from.
  Report r = minimalReport();
  r.hasMachineInfo = false;
  r.architecture.reset();
  // Refused only because machine info is also missing, so the reader must build the processor from
  // the architecture.
  EXPECT_EQ(decodeError(zkreport::reportFile(r)), "Crash report has an unknown architecture");
  // With machine info the architecture is not needed.
  r.hasMachineInfo = true;
  EXPECT_NE(decode(r), nullptr);
}

// Each case starts from the minimal report and changes one thing. Both UUID lengths next to 16 are
// refused, and 256 Mach codes is one past the largest count accepted below.
TEST(ReportReader, RefusalsOfWholeReports) {
  struct Case {
    const char* what;
    void (*change)(Report&);
    const char* error;
  };
  const std::vector<Case> cases = {
      {"uuid of 15 bytes", [](Report& r) { r.reportUuid = std::vector<uint8_t>(15, 7); },
       "Report UUID value is not a standard 16 bytes"},
      {"uuid of 17 bytes", [](Report& r) { r.reportUuid = std::vector<uint8_t>(17, 7); },
       "Report UUID value is not a standard 16 bytes"},
      {"no threads", [](Report& r) { r.threads.clear(); },
       "Crash report is missing thread state information"},
      {"no images", [](Report& r) { r.images.clear(); },
       "Crash report is missing binary image information"},
      {"256 Mach codes", [](Report& r) { r.mach = Report::Mach{1, std::vector<uint64_t>(256, 5)}; },
       "Crash report includes too many Mach Exception codes"},
      {"no system info", [](Report& r) { r.hasSystemInfo = false; },
       "An unknown error occured decoding the crash report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report r = minimalReport();
    c.change(r);
    EXPECT_EQ(decodeError(zkreport::reportFile(r)), c.error);
  }

  // The accepted edges: a 16-byte UUID, returned byte for byte, and 255 Mach codes, all kept.
  Report r = minimalReport();
  r.reportUuid = std::vector<uint8_t>(16, 0xab);
  r.mach = Report::Mach{1, std::vector<uint64_t>(255, 5)};
  auto report = decode(r);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->uuidRef(), (std::optional<std::array<uint8_t, 16>>(std::array<uint8_t, 16>{
                                   0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab,
                                   0xab, 0xab, 0xab, 0xab, 0xab})));
  EXPECT_EQ(report->machExceptionInfo()->codes().size(), 255u);
}

TEST(ReportReader, InstructionPointersLoseAuthenticationBitsOnArm64e) {
  const uint64_t signedPc = 0xa5b3000123456789ull;
  // Both subtypes use the same type value; only subtype 2 strips the upper bits of instruction
  // pointers.
  for (uint64_t subtype : {2ull, 0ull}) {
    Report r = minimalReport();
    r.cpuType = 0x100000c;
    r.cpuSubtype = subtype;
    r.threads[0].frames = {{signedPc, std::make_pair(std::string("_f"), signedPc - 8)}};
    r.exception = Report::Exception{"E", "", {{signedPc, std::nullopt}}};
    auto report = decode(r);
    ASSERT_NE(report, nullptr);
    // With subtype 2 only the low 36 bits remain: 0xa5b3000123456789 & 0xfffffffff = 0x123456789.
    // With subtype 0 the pc is kept whole.
    uint64_t expected = subtype == 2 ? (signedPc & 0xfffffffffull) : signedPc;
    const auto& frame = *report->threads()[0]->stackFrames()[0];
    EXPECT_EQ(frame.instructionPointer(), expected) << subtype;
    EXPECT_EQ(frame.symbolInfo()->startAddress(), signedPc - 8);  // kept as stored
    // Exception frames are stripped the same way as thread frames.
    EXPECT_EQ((*report->exceptionInfo()->stackFrames())[0]->instructionPointer(), expected);
    // An empty reason is kept as an empty string, not treated as missing.
    EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "");
  }
}

TEST(ReportReader, ImageLookupIsHalfOpen) {
  Report r = minimalReport();
  // /a and /b meet at 0x1100, and /c covers both. /top's base plus size runs past 2^64.
  r.images = {{0x1000, 0x100, "/a", std::nullopt, std::nullopt},
              {0x1100, 0x100, "/b", std::nullopt, std::nullopt},
              {0x1000, 0x800, "/c", std::nullopt, std::nullopt},
              {0xfffffffffffff000ull, 0x2000, "/top", std::nullopt, std::nullopt}};
  auto report = decode(r);
  ASSERT_NE(report, nullptr);
  auto nameAt = [&](uint64_t address) {
    auto image = report->imageForAddress(address);
    return image ? image->imageName() : std::string("nil");
  };
  EXPECT_EQ(nameAt(0xfff), "nil");
  // 0x1000 lies in both /a and /c and returns /a, so the first image in list order wins.
  EXPECT_EQ(nameAt(0x1000), "/a");
  EXPECT_EQ(nameAt(0x10ff), "/a");
  EXPECT_EQ(nameAt(0x1100), "/b");  // base + size of /a is not in /a
  // 0x1200 is past /a and /b, so only /c covers it.
  EXPECT_EQ(nameAt(0x1200), "/c");
  // 0x1800 is /c's base plus size, outside its half-open range.
  EXPECT_EQ(nameAt(0x1800), "nil");
  EXPECT_EQ(nameAt(0xffffffffffffffffull), "/top");  // no wrap past the top
}

// Refusals that only hand-built messages can meet: a file missing these
// required fields does not unpack at all.
TEST(ReportReader, SectionStepsRefuseMissingPieces) {
  // Checks one refusal: no result, error code 2 and the exact text. It then clears the error, so
  // the next call starts with an empty reference.
  auto expectRefused = [&](bool refused, ZKCrashErrorRef& error, const char* text) {
    EXPECT_TRUE(refused) << text;
    ASSERT_NE(error, nullptr) << text;
    EXPECT_EQ(error->code, 2) << text;
    EXPECT_EQ(error->localizedDescription.value_or(""), text);
    error.reset();
  };
  ZKCrashErrorRef e;
  // A writable buffer, because the message structs hold their strings as char*.
  char name[] = "n";

  Zkcrash__CrashReport__SystemInfo sys = ZKCRASH__CRASH_REPORT__SYSTEM_INFO__INIT;
  expectRefused(!ZKCrashReport::extractSystemInfo_processorInfo_error(nullptr, nullptr, &e), e,
                "Crash report is missing System Information section");
  // A present but empty section is refused for its first missing field, the OS version, not for
  // the section.
  expectRefused(!ZKCrashReport::extractSystemInfo_processorInfo_error(&sys, nullptr, &e), e,
                "Crash report is missing System Information OS version field");

  expectRefused(!ZKCrashReport::extractProcessorInfo_error(nullptr, &e), e,
                "Crash report is missing processor info section");
  expectRefused(!ZKCrashReport::extractMachineInfo_error(nullptr, &e), e,
                "Crash report is missing Machine Information section");
  Zkcrash__CrashReport__MachineInfo machine = ZKCRASH__CRASH_REPORT__MACHINE_INFO__INIT;
  // A machine section without processor info fails with the processor section's own message.
  expectRefused(!ZKCrashReport::extractMachineInfo_error(&machine, &e), e,
                "Crash report is missing processor info section");

  Zkcrash__CrashReport__ApplicationInfo app = ZKCRASH__CRASH_REPORT__APPLICATION_INFO__INIT;
  expectRefused(!ZKCrashReport::extractApplicationInfo_error(nullptr, &e), e,
                "Crash report is missing Application Information section");
  // Required strings are checked in order: with neither set the identifier is reported, and
  // setting it moves the refusal to the version.
  expectRefused(!ZKCrashReport::extractApplicationInfo_error(&app, &e), e,
                "Crash report is missing Application Information app identifier field");
  app.identifier = name;
  expectRefused(!ZKCrashReport::extractApplicationInfo_error(&app, &e), e,
                "Crash report is missing Application Information app version field");

  expectRefused(!ZKCrashReport::extractProcessInfo_error(nullptr, &e), e,
                "Crash report is missing Process Information section");

  Zkcrash__CrashReport__Signal signal = ZKCRASH__CRASH_REPORT__SIGNAL__INIT;
  expectRefused(!ZKCrashReport::extractSignalInfo_error(nullptr, &e), e,
                "Crash report is missing Signal Information section");
  // The name is checked before the code, as setting the name then moves the refusal to the code.
  expectRefused(!ZKCrashReport::extractSignalInfo_error(&signal, &e), e,
                "Crash report is missing signal name field");
  signal.name = name;
  expectRefused(!ZKCrashReport::extractSignalInfo_error(&signal, &e), e,
                "Crash report is missing signal code field");
  expectRefused(!ZKCrashReport::extractMachExceptionInfo_error(nullptr, &e), e,
                "Crash report is missing Mach Exception Information section");

  Zkcrash__CrashReport__Exception exc = ZKCRASH__CRASH_REPORT__EXCEPTION__INIT;
  expectRefused(!ZKCrashReport::extractExceptionInfo_error(nullptr, ~0ull, &e), e,
                "Crash report is missing Exception Information section");
  expectRefused(!ZKCrashReport::extractExceptionInfo_error(&exc, ~0ull, &e), e,
                "Crash report is missing exception name field");
  // Name, then reason: each must be set before the next check is reached.
  exc.name = name;
  expectRefused(!ZKCrashReport::extractExceptionInfo_error(&exc, ~0ull, &e), e,
                "Crash report is missing exception reason field");
  exc.reason = name;
  // With name and reason set and no frames, the exception decodes.
  auto noFrames = ZKCrashReport::extractExceptionInfo_error(&exc, ~0ull, &e);
  ASSERT_NE(noFrames, nullptr);
  EXPECT_FALSE(noFrames->stackFrames());  // nil, not an empty list

  expectRefused(!ZKCrashReport::extractStackFrameInfo_error(nullptr, ~0ull, &e), e,
                "Crash report is missing stack frame information");
  expectRefused(!ZKCrashReport::extractSymbolInfo_error(nullptr, &e), e,
                "Crash report is missing symbol information");
  Zkcrash__CrashReport__Thread__StackFrame frame = ZKCRASH__CRASH_REPORT__THREAD__STACK_FRAME__INIT;
  Zkcrash__CrashReport__Symbol symbol = ZKCRASH__CRASH_REPORT__SYMBOL__INIT;
  // A symbol with no name draws the same refusal as having no symbol at all.
  frame.symbol = &symbol;
  expectRefused(!ZKCrashReport::extractStackFrameInfo_error(&frame, ~0ull, &e), e,
                "Crash report is missing symbol information");

  // Registers and images without names.
  Zkcrash__CrashReport__Thread__RegisterValue reg = ZKCRASH__CRASH_REPORT__THREAD__REGISTER_VALUE__INIT;
  Zkcrash__CrashReport__Thread__RegisterValue* regs[] = {&reg};
  Zkcrash__CrashReport__Thread thread = ZKCRASH__CRASH_REPORT__THREAD__INIT;
  // One unnamed register refuses the whole thread extraction.
  thread.n_registers = 1;
  thread.registers = regs;
  Zkcrash__CrashReport__Thread* threads[] = {&thread};
  Zkcrash__CrashReport report = ZKCRASH__CRASH_REPORT__INIT;
  report.n_threads = 1;
  report.threads = threads;
  expectRefused(!ZKCrashReport::extractThreadInfo_error(&report, ~0ull, &e), e,
                "Missing register name in register value");
  // A null frame pointer inside a thread's frame array is refused like a missing frame section.
  // Registers are cleared first so the register check passes.
  Zkcrash__CrashReport__Thread__StackFrame* frames[] = {nullptr};
  thread.n_registers = 0;
  thread.n_frames = 1;
  thread.frames = frames;
  expectRefused(!ZKCrashReport::extractThreadInfo_error(&report, ~0ull, &e), e,
                "Crash report is missing stack frame information");

  Zkcrash__CrashReport__BinaryImage image = ZKCRASH__CRASH_REPORT__BINARY_IMAGE__INIT;
  Zkcrash__CrashReport__BinaryImage* images[] = {&image};
  report.n_binary_images = 1;
  report.binary_images = images;
  // An image record without a name refuses the whole image extraction.
  expectRefused(!ZKCrashReport::extractImageInfo_error(&report, &e), e,
                "Missing image name in image record");
  // An empty uuid counts as none.
  image.name = name;
  // has_uuid is set, but the init left the UUID empty, so the image decodes with no UUID.
  image.has_uuid = 1;
  auto decoded = ZKCrashReport::extractImageInfo_error(&report, &e);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE((*decoded)[0]->hasImageUUID());
}

}  // namespace
