/*
 * Turns a decoded report into crash-log text and then into bytes of the chosen encoding.
 * stringValueForCrashReport_withTextFormat writes the header, exception, per-thread backtraces,
 * crashed-thread registers and image list in that order, calling
 * formatStackFrame_frameIndex_report_lp64 for each frame. The file-local helpers name systems, CPU
 * types and architectures and pad columns. The code type picked for the header also sets lp64,
 * which fixes the hex width of every later address. formatReport_error runs the text step and
 * re-encodes the result.
 */
#include "crashreporter/report/ZKCrashReportTextFormatter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "crashreporter/report/ZKCrashReportLog.h"
#include "crashreporter/report/zkcrash_report_format.h"
#include "platform/foundation/Text.h"

namespace {

// Mach CPU type values; each 64-bit type is its 32-bit base with the flag 0x1000000 set, for
// example 0x100000c is 12 with the flag.
constexpr uint64_t kCpuTypeX86 = 7;
constexpr uint64_t kCpuTypeArm = 12;
constexpr uint64_t kCpuTypePowerPC = 18;
constexpr uint64_t kCpuTypeX86_64 = 0x1000007;
constexpr uint64_t kCpuTypeArm64 = 0x100000c;
// Applied to subtypes and to the machine CPU type; 0x100000c & 0xffffff gives 12.
constexpr uint64_t kCpuMaskWithoutFlags = 0xffffff;  // drops the top eight bits

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures the text on a copy of the argument list, because the first vsnprintf consumes it, then
// writes into a string of exactly that length. size() + 1 lets the terminator land on the string's
// own trailing slot, and a negative result yields an empty string.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  va_end(ap);
  return out;
}

// The last component of a path: trailing slashes dropped, "/" stays "/".
std::string lastPathComponent(const std::string& path) {
  // For example "/usr/lib/libc.dylib" gives "libc.dylib", "/a/b/" gives "b", and a path with no
  // slash is returned whole.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The date's default description: UTC, "yyyy-MM-dd HH:mm:ss +0000".
std::string dateDescription(const std::optional<ZKCrashDate>& date) {
  if (!date) return "(null)";
  time_t t = static_cast<time_t>(date->time_since_epoch().count());
  struct tm tm;
  // gmtime_r keeps the conversion in UTC, which is why the offset is written as a fixed +0000.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Upper-case 8-4-4-4-12 text of a 16-byte identifier.
std::string uuidText(const std::array<uint8_t, 16>& u) {
  return format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                u[15]);
}

// For an unlisted value the name is built in *unknown and its c_str is returned, so the pointer
// lives only as long as that string does, unchanged; the caller copies it at once.
const char* operatingSystemName(int32_t os, std::string* unknown) {
  switch (os) {
    case ZKCRASH_REPORT_OS_MAC_OS_X:
    case ZKCRASH_REPORT_OS_IPHONE_SIMULATOR:
      return "Mac OS X";
    case ZKCRASH_REPORT_OS_IPHONE_OS:
      return "iPhone OS";
    case ZKCRASH_REPORT_OS_APPLE_TVOS:
      return "Apple tvOS";
    default:
      *unknown = format("Unknown (%d)", os);
      return unknown->c_str();
  }
}

// The code type name of a Mach CPU type and whether its layout is 64-bit.
std::optional<std::string> codeTypeName(uint64_t type, bool* lp64) {
  // Leaves *lp64 untouched for an unknown type, so the caller keeps its previous value.
  switch (type) {
    case kCpuTypeX86: *lp64 = false; return "X86";
    case kCpuTypeArm: *lp64 = false; return "ARM";
    case kCpuTypePowerPC: *lp64 = false; return "PPC";
    case kCpuTypeX86_64: *lp64 = true; return "X86-64";
    case kCpuTypeArm64: *lp64 = true; return "ARM-64";
    default: return std::nullopt;
  }
}

std::string architectureName(const ZKCrashReportProcessorInfoRef& codeType) {
  if (codeType == nullptr || codeType->typeEncoding() != ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH)
    return "???";
  // Drops the flag bits first: subtype 0x80000002 on type 0x100000c becomes 2 and names arm64e.
  uint64_t subtype = codeType->subtype() & kCpuMaskWithoutFlags;
  switch (codeType->type()) {
    case kCpuTypeX86: return "i386";
    case kCpuTypeArm:
      switch (subtype) {
        case 6: return "armv6";
        case 9: return "armv7";
        case 11: return "armv7s";
        default: return "arm-unknown";
      }
    case kCpuTypePowerPC: return "powerpc";
    case kCpuTypeX86_64: return "x86_64";
    case kCpuTypeArm64:
      switch (subtype) {
        case 0: return "arm64";
        case 1: return "armv8";
        case 2: return "arm64e";
        default: return "arm64-unknown";
      }
    default: return "???";
  }
}

// Left-aligns text in a field of width UTF-16 units; longer text is not cut.
std::string padUtf16(const std::string& text, size_t width) {
  // Counts UTF-16 units rather than bytes, so a name with non-ASCII letters lines up like an ASCII
  // name of the same length; a 33-unit name gets two spaces.
  size_t units = zk::Utf16Length(text);
  return units >= width ? text : text + std::string(width - units, ' ');
}

}  // namespace

// Writes one backtrace line: the index left-aligned in four columns, the image's last path
// component padded to 35, the instruction pointer zero-padded to 16 or 8 hex digits by lp64, then
// either symbol + offset or base + offset.
std::string ZKCrashReportTextFormatter::formatStackFrame_frameIndex_report_lp64(
    const ZKCrashReportStackFrameInfo& frame, uint64_t frameIndex, const ZKCrashReport& report,
    bool lp64) {
  uint64_t ip = frame.instructionPointer();
  std::string imageName = "???";
  uint64_t base = 0, offset = 0;
  if (auto image = report.imageForAddress(ip)) {
    imageName = lastPathComponent(image->imageName());
    base = image->imageBaseAddress();
    offset = ip - base;
  } else if (ip != 0) {
    zkcrash_report_syslog("[ZKCrashReporter] Cannot find image for 0x%" PRIx64, ip);
  }

  std::string symbolText;
  if (const auto& symbol = frame.symbolInfo()) {
    std::string name = symbol->symbolName();
    if (name.size() > 1 && name[0] == '_') {
      // Needs the report's system info to be non-null whenever a symbol starts with an underscore.
      switch (report.systemInfo()->operatingSystem()) {
        case ZKCRASH_REPORT_OS_MAC_OS_X:
        case ZKCRASH_REPORT_OS_IPHONE_OS:
        case ZKCRASH_REPORT_OS_IPHONE_SIMULATOR:
        case ZKCRASH_REPORT_OS_APPLE_TVOS:
          name.erase(0, 1);
          break;
        default:
          zkcrash_report_syslog("[ZKCrashReporter] Symbol \"%s\" prefix rules are unknown for this OS!",
                                name.c_str());
          break;
      }
    }
    // The offset from the symbol start; for example ip 0x1040 in a symbol starting at 0x1000
    // prints "+ 64".
    symbolText = format("%s + %lld", name.c_str(),
                        static_cast<long long>(ip - symbol->startAddress()));
  } else {
    symbolText = format("0x%llx + %lld", static_cast<unsigned long long>(base),
                        static_cast<long long>(offset));
  }

  return format("%-4ld", static_cast<long>(frameIndex)) + padUtf16(imageName, 35) +
         format(" 0x%0*llx %s\n", lp64 ? 16 : 8, static_cast<unsigned long long>(ip),
                symbolText.c_str());
}

// Dereferences the system, application and signal info without checks, so all three must be
// present; textFormat is not read.
std::string ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(
    const ZKCrashReport& report, int32_t /*textFormat*/) {
  const auto& systemInfo = *report.systemInfo();
  std::string text;

  std::string unknownOs;
  std::string osName = operatingSystemName(systemInfo.operatingSystem(), &unknownOs);

  // Code type: the first image that names one, else the host processor.
  bool lp64 = true;
  std::optional<std::string> codeType;
  // Images with no processor or a non-Mach encoding are skipped, and a Mach image with an
  // unrecognised type leaves codeType empty, so the search moves on to the next image.
  for (const auto& image : report.images()) {
    const auto& ct = image->codeType();
    if (ct == nullptr || ct->typeEncoding() != ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH) continue;
    codeType = codeTypeName(ct->type(), &lp64);
    if (codeType) break;
  }
  if (!codeType && systemInfo.processorInfo() != nullptr &&
      systemInfo.processorInfo()->typeEncoding() == ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH) {
    codeType = codeTypeName(systemInfo.processorInfo()->type(), &lp64);
    // A Mach host type with no known name is shown by number, for example "Unknown (99)", and is
    // treated as 64-bit.
    if (!codeType) {
      codeType = format("Unknown (%llu)",
                        static_cast<unsigned long long>(systemInfo.processorInfo()->type()));
      lp64 = true;
    }
  }
  if (!codeType) {
    codeType = "Unknown";
    lp64 = true;
  }

  std::string hardwareModel = "???";
  if (report.hasMachineInfo() && report.machineInfo()->modelName())
    hardwareModel = *report.machineInfo()->modelName();

  std::string incidentIdentifier = "???";
  // The report's own 16 bytes as upper-case grouped hex, unlike the lower-case image identifiers.
  if (report.uuidRef()) incidentIdentifier = uuidText(*report.uuidRef());

  std::string processName = "???", processId = "???", processPath = "???";
  std::string parentProcessName = "???", parentProcessId = "???";
  if (report.hasProcessInfo()) {
    const auto& p = *report.processInfo();
    if (p.processName()) processName = *p.processName();
    processId = std::to_string(p.processID());
    if (p.processPath()) processPath = *p.processPath();
    if (p.parentProcessName()) parentProcessName = *p.parentProcessName();
    parentProcessId = std::to_string(p.parentProcessID());
  }

  const auto& app = *report.applicationInfo();
  std::string versionText = app.applicationVersion();
  if (app.applicationMarketingVersion())
    versionText = *app.applicationMarketingVersion() + " (" + app.applicationVersion() + ")";

  std::string osBuild = systemInfo.operatingSystemBuild().value_or("???");

  text += "Incident Identifier: " + incidentIdentifier + "\n";
  text += "Hardware Model:      " + hardwareModel + "\n";
  text += "Process:         " + processName + " [" + processId + "]\n";
  text += "Path:            " + processPath + "\n";
  text += "Identifier:      " + app.applicationIdentifier() + "\n";
  text += "Version:         " + versionText + "\n";
  text += "Code Type:       " + *codeType + "\n";
  text += "Parent Process:  " + parentProcessName + " [" + parentProcessId + "]\n";
  text += "\n";
  text += "Date/Time:       " + dateDescription(systemInfo.timestamp()) + "\n";
  text += "OS Version:      " + osName + " " + systemInfo.operatingSystemVersion() + " (" + osBuild + ")\n";
  text += "Report Version:  104\n";
  text += "\n";

  const auto& signal = *report.signalInfo();
  text += "Exception Type:  " + signal.name() + "\n";
  text += "Exception Codes: " + signal.code() +
          format(" at 0x%llx\n", static_cast<unsigned long long>(signal.address()));
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) {
      text += format("Crashed Thread:  %ld\n", static_cast<long>(thread->threadNumber()));
      break;
    }
  }
  text += "\n";

  if (report.hasExceptionInfo()) {
    const auto& e = *report.exceptionInfo();
    text += "Application Specific Information:\n";
    text += "*** Terminating app due to uncaught exception '" + e.exceptionName() + "', reason: '" +
            e.exceptionReason() + "'\n";
    text += "\n";
  }
  // nullopt and an empty list both skip this section; frame indexes start again at 0 in each
  // backtrace.
  if (report.exceptionInfo() && report.exceptionInfo()->stackFrames() &&
      !report.exceptionInfo()->stackFrames()->empty()) {
    text += "Last Exception Backtrace:\n";
    uint64_t index = 0;
    for (const auto& frame : *report.exceptionInfo()->stackFrames())
      text += formatStackFrame_frameIndex_report_lp64(*frame, index++, report, lp64);
    text += "\n";
  }

  ZKCrashReportThreadInfoRef crashedThread;
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) {
      text += format("Thread %ld Crashed:\n", static_cast<long>(thread->threadNumber()));
      crashedThread = thread;  // the last crashed thread shows its registers
    } else {
      text += format("Thread %ld:\n", static_cast<long>(thread->threadNumber()));
    }
    uint64_t index = 0;
    for (const auto& frame : thread->stackFrames())
      text += formatStackFrame_frameIndex_report_lp64(*frame, index++, report, lp64);
    text += "\n";
  }

  if (crashedThread) {
    text += format("Thread %ld crashed with %s Thread State:\n",
                   static_cast<long>(crashedThread->threadNumber()), codeType->c_str());
    bool armNames = false;
    if (report.hasMachineInfo()) {
      const auto& cpu = report.machineInfo()->processorInfo();
      armNames = cpu != nullptr && cpu->typeEncoding() == ZKCRASH_REPORT_PROCESSOR_TYPE_ENCODING_MACH &&
                 (cpu->type() & kCpuMaskWithoutFlags) == kCpuTypeArm;
    }
    // Four registers per row: with six registers a newline follows the fourth, and the check after
    // the loop ends the short row of two.
    size_t column = 0;
    for (const auto& reg : crashedThread->registers()) {
      std::string name = reg->registerName();
      if (armNames && name == "r12") name = "ip";
      text += format(lp64 ? "%6s: 0x%016llx " : "%6s: 0x%08llx ", name.c_str(),
                     static_cast<unsigned long long>(reg->registerValue()));
      if (++column % 4 == 0) text += "\n";
    }
    if (column % 4 != 0) text += "\n";
    text += "\n";
  }

  text += "Binary Images:\n";
  // A sorted copy; stable_sort keeps report order among equal bases, so the first of them is the
  // one printed.
  std::vector<ZKCrashReportBinaryImageInfoRef> images = report.images();
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) {
    return a->imageBaseAddress() < b->imageBaseAddress();
  });
  std::optional<std::string> mainPath;
  if (report.hasProcessInfo()) mainPath = report.processInfo()->processPath();
  uint64_t lastBase = 0;
  for (const auto& image : images) {
    uint64_t base = image->imageBaseAddress();
    if (base == lastBase) continue;  // duplicates, and anything based at 0
    lastBase = base;
    uint64_t size = image->imageSize() == 0 ? 1 : image->imageSize();
    // The end is inclusive: base 0x1000 with size 0x2000 prints as 0x1000 - 0x2fff.
    uint64_t end = base + size - 1;
    std::string uuid = image->hasImageUUID() ? image->imageUUID().value_or("???") : "???";
    const char* marker = (mainPath && *mainPath == image->imageName()) ? "+" : " ";
    // The width of 18 or 10 characters includes the 0x prefix that # adds.
    text += format(lp64 ? "%#18llx - %#18llx " : "%#10llx - %#10llx ",
                   static_cast<unsigned long long>(base), static_cast<unsigned long long>(end));
    text += std::string(marker) + lastPathComponent(image->imageName()) + " " +
            architectureName(image->codeType()) + "  <" + uuid + "> " + image->imageName() + "\n";
  }
  return text;
}

// The error argument is never set; any encoding other than the three handled returns nullopt.
std::optional<std::vector<uint8_t>> ZKCrashReportTextFormatter::formatReport_error(
    const ZKCrashReport& report, ZKCrashErrorRef* /*error*/) {
  std::string text = stringValueForCrashReport_withTextFormat(report, textFormat_);
  switch (stringEncoding_) {
    case ZKCrashReportStringEncodingUTF8:
      return std::vector<uint8_t>(text.begin(), text.end());
    case ZKCrashReportStringEncodingASCII:
    case ZKCrashReportStringEncodingISOLatin1: {
      char32_t limit = stringEncoding_ == ZKCrashReportStringEncodingASCII ? 0x7f : 0xff;
      std::vector<uint8_t> out;
      // Works per code point, so a character above the limit becomes a single '?' however many
      // UTF-8 bytes it had; é (U+00E9) is kept as 0xE9 in Latin-1 and becomes '?' in ASCII.
      for (char32_t c : zk::DecodeUtf8(text)) out.push_back(c <= limit ? static_cast<uint8_t>(c) : '?');
      return out;
    }
    default:
      return std::nullopt;
  }
}
