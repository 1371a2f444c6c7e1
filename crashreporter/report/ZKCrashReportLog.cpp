/*
 * Formats printf-style log text and writes it to standard error. zkcrash_report_syslog measures
 * the text first so nothing is cut, while zkcrash_report_diag formats into a 128-byte buffer and
 * adds its prefix; both hand one newline-terminated string to writeLine.
 */
#include "crashreporter/report/ZKCrashReportLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
void writeLine(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // Keeps writing until every byte is out; a failed or zero-byte write ends the loop and the
    // rest of the line is dropped.
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void zkcrash_report_syslog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, format, ap);
  va_end(ap);
  writeLine(text + "\n");
}

void zkcrash_report_diag(const char* function, int line, const char* format, ...) {
  char message[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  writeLine("[ZKCrashReporter] " + std::string(function) + ":" + std::to_string(line) + ": " +
            message + "\n");
}
