/*
 * Builds one line per message, tagged with a timestamp, the process and the thread, and sends it
 * to standard error with raw write calls instead of stdio.
 */
#include "platform/foundation/Log.h"

#include <errno.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zk {
namespace {

std::string ProcessName() {
  // program_invocation_short_name is glibc's basename of argv[0]; "zemvok" is used only when it is
  // null.
  return ::program_invocation_short_name ? program_invocation_short_name : "zemvok";
}

}  // namespace

void LogLine(std::string_view message) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char stamp[64];
  // Milliseconds come from truncating microseconds: 123987 µs prints as 123.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  std::string line = stamp;
  line += ProcessName();
  line += "[" + std::to_string(getpid()) + ":" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] ";
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // Keep stdio's own buffer ahead of our line.
  std::fflush(stderr);
  const char* p = line.data();
  std::size_t left = line.size();
  // Loops over partial writes and retries on EINTR; any other error drops the rest of the line
  // silently.
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace zk
