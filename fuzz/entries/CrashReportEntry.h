// Fuzz entry for the crash-report reader: the input is a report file as the
// reporter finds it after a crash. A report that reads is also formatted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crashreporter/report/ZKCrashReport.h"
#include "crashreporter/report/ZKCrashReportTextFormatter.h"

namespace zk::fuzz::crashreport {

// True when the bytes read as a report.
inline bool FuzzCrashReport(const uint8_t* data, size_t size) {
  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(data, size, &error);
  if (!report) return false;
  (void)ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(*report, ZKCrashReportTextFormatStandard);
  (void)report->imageForAddress(0x100000000ull);
  return true;
}

}  // namespace zk::fuzz::crashreport
