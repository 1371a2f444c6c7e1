// The text crash log: golden texts for hand-built models and for the
// committed fixture report, and the rules of each block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReport.h"
#include "crashreporter/report/ZKCrashReportTextFormatter.h"

namespace {

using Frames = std::vector<ZKCrashReportStackFrameInfoRef>;
using Registers = std::vector<ZKCrashReportRegisterInfoRef>;

// Reads the file in binary mode so that golden texts compare byte for byte. A missing file fails
// the current test but still returns an empty string, so the comparison that follows fails too.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZK_TEST_DIR) + "/fixtures/report/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects what is written to descriptor 2 while it lives.
class StderrCapture {
 public:
  // Flushes stderr first so that text buffered earlier is not captured. It then points descriptor
  // 2 at an anonymous temporary file and keeps a duplicate of the original descriptor for
  // restoring.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Restores descriptor 2 even when text() was never called, so output from later tests is not
  // swallowed.
  ~StderrCapture() { restore(); }
  // Restores first, because restore() flushes stderr, so the last buffered output reaches the file
  // before it is read back from the start. Once restored, the capture stops collecting.
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  // A negative saved_ means the descriptor is already restored, so the destructor after text()
  // does nothing.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

// Without a symbol the frame gets an empty symbol reference. Otherwise the symbol name and its
// start address come from the arguments.
ZKCrashReportStackFrameInfoRef frame(uint64_t ip, const char* symbol = nullptr, uint64_t start = 0) {
  ZKCrashReportSymbolInfoRef info;
  if (symbol) info = std::make_shared<ZKCrashReportSymbolInfo>(symbol, start, 0);
  return std::make_shared<ZKCrashReportStackFrameInfo>(ip, info);
}

// The tests use encoding 1 for type/subtype pairs the formatter can name and 0 for an encoding it
// cannot.
ZKCrashReportProcessorInfoRef cpu(int32_t encoding, uint64_t type, uint64_t subtype) {
  return std::make_shared<ZKCrashReportProcessorInfo>(encoding, type, subtype);
}

// The code type may be null and the uuid absent; the formatter tests rely on both cases.
ZKCrashReportBinaryImageInfoRef image(uint64_t base, uint64_t size, const std::string& name,
                                      ZKCrashReportProcessorInfoRef codeType,
                                      std::optional<std::vector<uint8_t>> uuid = std::nullopt) {
  return std::make_shared<ZKCrashReportBinaryImageInfo>(codeType, base, size, name, uuid);
}

// Registers default to none; only threads that pass a set carry one.
ZKCrashReportThreadInfoRef thread(int64_t n, Frames frames, bool crashed, Registers regs = {}) {
  return std::make_shared<ZKCrashReportThreadInfo>(n, std::move(frames), crashed, std::move(regs));
}

// A sparse 32-bit report: no process, machine or uuid; an unknown OS; two
// crashed threads; a duplicate base, a zero-sized image and one based at 0.
ZKCrashReport sparse32() {
  // The eight general registers get the values 1 to 8, and eip holds 0x3004, the crashed frame's
  // address inside the first image. Thread 1's frames at 0x5 and 0 fall outside every image.
  Registers regs;
  const char* names[] = {"eax", "ebx", "ecx", "edx", "edi", "esi", "ebp", "esp"};
  for (int i = 0; i < 8; i++) regs.push_back(std::make_shared<ZKCrashReportRegisterInfo>(names[i], i + 1));
  regs.push_back(std::make_shared<ZKCrashReportRegisterInfo>("eip", 0x3004));
  return ZKCrashReport(
      std::make_shared<ZKCrashReportSystemInfo>(3, "1.2", 0, std::nullopt),
      nullptr, std::make_shared<ZKCrashReportApplicationInfo>("com.example.a", "9", std::nullopt),
      nullptr, std::make_shared<ZKCrashReportSignalInfo>("SIGILL", "ILL_ILLOPC", 0x1f), nullptr,
      {thread(0, {frame(0x2010, "_", 0x2000)}, true), thread(1, {frame(0x5), frame(0)}, false),
       thread(2, {frame(0x3004, "_main", 0x3000)}, true, regs)},
      {image(0x3000, 0x1000, "/opt/a-very-long-library-name-beyond-35-chars.dylib", cpu(1, 7, 3),
             std::vector<uint8_t>{0xde, 0xad}),
       image(0x2000, 0, "/lib/zero.so", nullptr), image(0x2000, 0x100, "/lib/dup.so", nullptr),
       image(0, 0, "/lib/null.so", cpu(1, 7, 3))},
      std::make_shared<ZKCrashReportExceptionInfo>("E", "why"), std::nullopt, std::nullopt);
}

// A full 64-bit ARM report with a non-ASCII process name.
ZKCrashReport full64() {
  // The path and the process name contain é as the two UTF-8 bytes c3 a9. This is what the
  // encoding test replaces or re-encodes.
  const std::string main = "/Applications/Zémvok.app/Contents/MacOS/Zémvok";
  std::vector<uint8_t> imageUuid;
  // The main image's uuid is the bytes 0 to 15 in order.
  for (int i = 0; i < 16; i++) imageUuid.push_back(static_cast<uint8_t>(i));
  // One processor object is shared by the system info and the machine info.
  auto machineCpu = cpu(1, 0x100000c, 2);
  return ZKCrashReport(
      std::make_shared<ZKCrashReportSystemInfo>(0, "13.4.1", "22F82", 1, machineCpu,
                                                ZKCrashDate(std::chrono::seconds(1686000000))),
      std::make_shared<ZKCrashReportMachineInfo>("Mac14,2", machineCpu, 8, 8),
      std::make_shared<ZKCrashReportApplicationInfo>("com.zemvok.datarecovery", "200", "2.0"),
      std::make_shared<ZKCrashReportProcessInfo>("Zémvok", 77, main, std::nullopt, std::nullopt, 1, true),
      std::make_shared<ZKCrashReportSignalInfo>("SIGABRT", "#0", 0), nullptr,
      {thread(0,
              {frame(0x100001234, "-[NSScanDataManager InitXPC]", 0x100001200),
               frame(0x100000f10, "_main", 0x100000f00), frame(0x180001001, "_start", 0x180001000)},
              true,
              {std::make_shared<ZKCrashReportRegisterInfo>("x0", 0),
               std::make_shared<ZKCrashReportRegisterInfo>("r12", 0xdeadbeef),
               std::make_shared<ZKCrashReportRegisterInfo>("sp", 0x16fdff000),
               std::make_shared<ZKCrashReportRegisterInfo>("pc", 0x100001234)}),
       thread(1, {}, false)},
      {image(0x180004000, 0x4000, "/usr/lib/libobjc.A.dylib", cpu(0, 0x100000c, 0)),
       image(0x100000000, 0x10000, main, cpu(1, 0x100000c, 0x80000002), imageUuid),
       image(0x180000000, 0x4000, "/usr/lib/system/libdyld.dylib", cpu(1, 0x100000c, 0))},
      std::make_shared<ZKCrashReportExceptionInfo>(
          "NSGenericException", "",
          Frames{frame(0x180004010, "_objc_exception_throw", 0x180004000), frame(0x100008020)}),
      std::nullopt,
      std::array<uint8_t, 16>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                              0xcc, 0xdd, 0xee, 0xff});
}

// The capture covers only the formatting call, so the log holds exactly what formatting this
// report produced.
TEST(ReportFormatter, GoldenTextOfASparse32BitReport) {
  StderrCapture capture;
  // The report's images are given out of address order and include duplicates. The expected text
  // is wholly in the golden file.
  std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(sparse32(), 0);
  std::string log = capture.text();
  EXPECT_EQ(text, fixture("handbuilt-32bit.crash"));
  // The frame outside every image (other than address 0) and the symbol of an
  // unknown OS are reported to the system log; nothing else is.
  EXPECT_EQ(log,
            "[ZKCrashReporter] Cannot find image for 0x5\n"
            "[ZKCrashReporter] Symbol \"_main\" prefix rules are unknown for this OS!\n");
}

TEST(ReportFormatter, GoldenTextOfAFull64BitReport) {
  EXPECT_EQ(ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(full64(), 0),
            fixture("handbuilt-64bit.crash"));
}

// Decodes a stored binary report, then formats it. On a decode failure the assertion shows the
// error's description, or an empty string when there is none.
TEST(ReportFormatter, GoldenTextOfTheFixtureReport) {
  std::string bytes = fixture("zemvok-segv.zkcrash");
  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size(), &error);
  ASSERT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "");
  StderrCapture capture;
  std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(*report, 0);
  EXPECT_EQ(text, fixture("zemvok-segv.crash"));
  // The report has one frame address outside every image, and that address is the only thing
  // logged.
  EXPECT_EQ(capture.text(), "[ZKCrashReporter] Cannot find image for 0x7fff00001234\n");
}

std::string lineStarting(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "<none>";
}

TEST(ReportFormatter, OperatingSystemAndCodeTypeNames) {
  struct OsCase {
    int32_t os;
    const char* line;
  };
  for (const OsCase& c : std::vector<OsCase>{{0, "OS Version:      Mac OS X 1 (\?\?\?)"},
                                             {1, "OS Version:      iPhone OS 1 (\?\?\?)"},
                                             {2, "OS Version:      Mac OS X 1 (\?\?\?)"},
                                             {3, "OS Version:      Unknown (3) 1 (\?\?\?)"},
                                             {4, "OS Version:      Apple tvOS 1 (\?\?\?)"},
                                             {9, "OS Version:      Unknown (9) 1 (\?\?\?)"}}) {
    // Only the OS value changes between runs. The reports have no threads or images, so only the
    // header lines matter here.
    ZKCrashReport r(std::make_shared<ZKCrashReportSystemInfo>(c.os, "1", 1, std::nullopt), nullptr,
                    std::make_shared<ZKCrashReportApplicationInfo>("a", "1", std::nullopt), nullptr,
                    std::make_shared<ZKCrashReportSignalInfo>("S", "C", 0), nullptr, {}, {}, nullptr,
                    std::nullopt, std::nullopt);
    EXPECT_EQ(lineStarting(ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(r, 0),
                           "OS Version:"),
              c.line);
  }

  // Code type: the first image that names one, else the host processor.
  struct CodeCase {
    const char* what;
    std::vector<ZKCrashReportBinaryImageInfoRef> images;
    ZKCrashReportProcessorInfoRef host;
    const char* name;
    const char* frameLine;
  };
  const std::vector<CodeCase> cases = {
      {"image ARM", {image(0x1000, 0x10, "/a", cpu(1, 99, 0)), image(0x2000, 0x10, "/b", cpu(1, 12, 9))},
       cpu(1, 0x1000007, 3), "ARM", "0   \?\?\?                                 0x00000010 0x0 + 0"},
      {"image PPC", {image(0x1000, 0x10, "/a", cpu(1, 18, 0))}, nullptr, "PPC",
       "0   \?\?\?                                 0x00000010 0x0 + 0"},
      {"image X86-64 wins over an earlier unknown encoding",
       {image(0x1000, 0x10, "/a", cpu(0, 7, 3)), image(0x2000, 0x10, "/b", cpu(1, 0x1000007, 3))},
       nullptr, "X86-64", "0   \?\?\?                                 0x0000000000000010 0x0 + 0"},
      {"host processor", {image(0x1000, 0x10, "/a", nullptr)}, cpu(1, 7, 3), "X86",
       "0   \?\?\?                                 0x00000010 0x0 + 0"},
      {"unknown host type", {}, cpu(1, 99, 0), "Unknown (99)",
       "0   \?\?\?                                 0x0000000000000010 0x0 + 0"},
      {"host of unknown encoding", {}, cpu(0, 7, 3), "Unknown",
       "0   \?\?\?                                 0x0000000000000010 0x0 + 0"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ZKCrashReport r(std::make_shared<ZKCrashReportSystemInfo>(0, "1", std::nullopt, 1, c.host, std::nullopt),
                    nullptr, std::make_shared<ZKCrashReportApplicationInfo>("a", "1", std::nullopt),
                    nullptr, std::make_shared<ZKCrashReportSignalInfo>("S", "C", 0), nullptr,
                    {thread(0, {frame(0x10)}, false)}, c.images, nullptr, std::nullopt, std::nullopt);
    // Swallows the "Cannot find image" line logged for the address 0x10, which lies outside every
    // image.
    StderrCapture quiet;
    std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(r, 0);
    EXPECT_EQ(lineStarting(text, "Code Type:"), std::string("Code Type:       ") + c.name);
    EXPECT_EQ(lineStarting(text, "0   "), c.frameLine);
  }
}

TEST(ReportFormatter, ImageArchitectureNames) {
  struct Case {
    ZKCrashReportProcessorInfoRef codeType;
    const char* arch;
  };
  const std::vector<Case> cases = {
      {cpu(1, 7, 3), "i386"},           {cpu(1, 12, 6), "armv6"},
      {cpu(1, 12, 9), "armv7"},         {cpu(1, 12, 0x0100000b), "armv7s"},
      {cpu(1, 12, 5), "arm-unknown"},   {cpu(1, 18, 0), "powerpc"},
      {cpu(1, 0x1000007, 3), "x86_64"}, {cpu(1, 0x100000c, 0), "arm64"},
      {cpu(1, 0x100000c, 1), "armv8"},  {cpu(1, 0x100000c, 0x80000002), "arm64e"},
      {cpu(1, 0x100000c, 7), "arm64-unknown"}, {cpu(1, 0x1000012, 0), "\?\?\?"},
      {cpu(0, 7, 3), "\?\?\?"},            {nullptr, "\?\?\?"},
  };
  for (const Case& c : cases) {
    ZKCrashReport r(std::make_shared<ZKCrashReportSystemInfo>(0, "1", 1, std::nullopt), nullptr,
                    std::make_shared<ZKCrashReportApplicationInfo>("a", "1", std::nullopt), nullptr,
                    std::make_shared<ZKCrashReportSignalInfo>("S", "C", 0), nullptr, {},
                    {image(0x1000, 0x10, "/usr/lib/x.dylib", c.codeType)}, nullptr, std::nullopt,
                    std::nullopt);
    std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(r, 0);
    // 15 is the length of "Binary Images:\n", so the search starts at the first image line.
    std::string line = text.substr(text.find("Binary Images:\n") + 15);
    EXPECT_NE(line.find(std::string(" x.dylib ") + c.arch + "  <\?\?\?> /usr/lib/x.dylib\n"),
              std::string::npos)
        << c.arch << ": " << line;
  }
}

// The same report is formatted three times, once per encoding, and compared against the string
// form.
TEST(ReportFormatter, FormatsToBytesInTheStoredEncoding) {
  ZKCrashReport report = full64();
  std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(report, 0);

  auto utf8 = ZKCrashReportTextFormatter::initWithTextFormat_stringEncoding(0, ZKCrashReportStringEncodingUTF8)
                  .formatReport_error(report, nullptr);
  ASSERT_TRUE(utf8);
  // In UTF-8 the bytes are exactly the string the formatter returns.
  EXPECT_EQ(std::string(utf8->begin(), utf8->end()), text);

  ZKCrashErrorRef untouched;
  ZKCrashReportTextFormatter ascii(0, ZKCrashReportStringEncodingASCII);
  // ASCII cannot hold é, yet formatting still succeeds and leaves the error untouched. Each
  // two-byte é becomes a single '?'.
  auto lossy = ascii.formatReport_error(report, &untouched);
  ASSERT_TRUE(lossy);
  std::string asciiText(lossy->begin(), lossy->end());
  EXPECT_NE(asciiText.find("Process:         Z?mvok [77]\n"), std::string::npos);
  std::string expected = text;
  // Replaces every c3 a9 pair, which turns the UTF-8 text into the ASCII result expected.
  for (size_t at; (at = expected.find("\xc3\xa9")) != std::string::npos;) expected.replace(at, 2, "?");
  EXPECT_EQ(asciiText, expected);
  EXPECT_EQ(untouched, nullptr);

  ZKCrashReportTextFormatter latin1(0, ZKCrashReportStringEncodingISOLatin1);
  auto latin = latin1.formatReport_error(report, nullptr);
  ASSERT_TRUE(latin);
  // Latin-1 stores é as the single byte 0xe9.
  EXPECT_NE(std::string(latin->begin(), latin->end()).find("Z\xe9mvok [77]"), std::string::npos);
}

}  // namespace
