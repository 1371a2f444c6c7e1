/*
 * Reads the kernel release string from "kern.osrelease" and parses it as major.minor.revision with
 * a small blank-skipping scanner. currentHostInfo fetches the string through sysctl, builds the
 * object, then frees the string. A malformed string still yields an object, with the fields that
 * parsed and zeros after them, plus one syslog line.
 */
#include "crashreporter/report/ZKCrashHostInfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crashreporter/report/ZKCrashReportLog.h"
#include "crashreporter/report/zkcrash_sysctl.h"

namespace {

// A scanner over the release text with the platform scanner's rules:
// blanks are skipped before each token; an integer is an optional sign and
// decimal digits.
struct Scanner {
  std::string_view text;
  // Offset of the next unread character; it only advances on a successful scan.
  size_t at = 0;

  void skipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                text[at] == '\r'))
      at++;
  }
  bool scanInteger(uint64_t* out) {
    skipBlanks();
    size_t p = at;
    bool negative = false;
    // Only a sign that is directly followed by digits is consumed.
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
    size_t digits = p;
    uint64_t value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') value = value * 10 + (text[p++] - '0');
    // No digits: at is not moved, so a failed scan consumes neither blanks nor sign.
    if (p == digits) return false;
    at = p;
    *out = negative ? 0 - value : value;
    return true;
  }
  bool scanString(std::string_view s) {
    skipBlanks();
    // substr clamps at the end of the text, so a literal running past it simply fails to match.
    if (text.substr(at, s.size()) != s) return false;
    at += s.size();
    return true;
  }
};

}  // namespace

ZKCrashHostInfo::ZKCrashHostInfo(std::string_view release) {
  Scanner scanner{release};
  // && stops at the first failure, so later fields keep 0. Example: "21.6" sets major 21 and minor
  // 6, leaves revision 0, and logs.
  bool ok = scanner.scanInteger(&darwinVersion_.major) && scanner.scanString(".") &&
            scanner.scanInteger(&darwinVersion_.minor) && scanner.scanString(".") &&
            scanner.scanInteger(&darwinVersion_.revision);
  if (!ok) {
    std::string text(release);
    zkcrash_report_syslog("[ZKCrashReporter] Unexpected kern.osrelease string format: %s",
                          text.c_str());
  }
}

std::shared_ptr<ZKCrashHostInfo> ZKCrashHostInfo::currentHostInfo() {
  char* release = zkcrash_sysctl_read_string("kern.osrelease");
  if (release == nullptr) {
    // errno is saved before the logging calls, which may change it.
    int err = errno;
    zkcrash_report_syslog("[ZKCrashReporter] Failed to fetch kern.osrelease value %d: %s", err,
                          strerror(err));
    return nullptr;
  }
  std::shared_ptr<ZKCrashHostInfo> info(new ZKCrashHostInfo(release));
  // The constructor has finished with its string_view into release, so the buffer can be freed.
  free(release);
  return info;
}
