// The diagnostic log call.
//
// NSLog(format, args...) formats with the type-checked formatter and writes
// one line to standard error:
//   2026-12-12 08:39:21.123 zemvok[4711:4712] text
// (local time, process name, process id and thread id). The line is written
// with a single write(2), so lines of different threads never interleave; a
// line that does not end in a newline gets one. Once the standard streams are
// redirected to the per-launch log file, every line lands there.
#pragma once

#include <string_view>

#include "platform/foundation/Format.h"

namespace zk {
// Writes one already formatted message as a log line.
void LogLine(std::string_view message);
}  // namespace zk

template <typename... A>
void NSLog(std::string_view format, const A&... args) {
  zk::LogLine(zk::Format(format, args...));
}
