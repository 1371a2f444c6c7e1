// Renders a decoded crash report as a plain-text crash log: header block,
// exception block, every thread's backtrace, the crashed thread's registers
// and the list of loaded images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReport.h"

// Something that turns a decoded report into bytes.
class ZKCrashReportFormatter {
 public:
  virtual ~ZKCrashReportFormatter() = default;
  // The formatted report, or nullopt when it cannot be encoded; the error
  // out-pointer is left for formatters that can fail.
  virtual std::optional<std::vector<uint8_t>> formatReport_error(const ZKCrashReport& report,
                                                                 ZKCrashErrorRef* error) = 0;
};

enum ZKCrashReportTextFormat : int32_t {
  ZKCrashReportTextFormatStandard = 0,  // the only format; the output does not depend on it
};

// String encodings the formatter can produce; the values are the platform's
// string-encoding numbers.
enum ZKCrashReportStringEncoding : uint64_t {
  ZKCrashReportStringEncodingASCII = 1,
  ZKCrashReportStringEncodingUTF8 = 4,
  ZKCrashReportStringEncodingISOLatin1 = 5,
};

class ZKCrashReportTextFormatter : public ZKCrashReportFormatter {
 public:
  // The whole log.
  static std::string stringValueForCrashReport_withTextFormat(const ZKCrashReport& report,
                                                              int32_t textFormat);
  // One backtrace line, ending in a newline.
  static std::string formatStackFrame_frameIndex_report_lp64(const ZKCrashReportStackFrameInfo& frame,
                                                             uint64_t frameIndex,
                                                             const ZKCrashReport& report, bool lp64);

  ZKCrashReportTextFormatter(int32_t textFormat, uint64_t stringEncoding)
      : textFormat_(textFormat), stringEncoding_(stringEncoding) {}
  static ZKCrashReportTextFormatter initWithTextFormat_stringEncoding(int32_t textFormat,
                                                                      uint64_t stringEncoding) {
    return ZKCrashReportTextFormatter(textFormat, stringEncoding);
  }

  // The log in the stored encoding, characters the encoding lacks replaced
  // by "?"; nullopt for an encoding this formatter does not know.
  std::optional<std::vector<uint8_t>> formatReport_error(const ZKCrashReport& report,
                                                         ZKCrashErrorRef* error) override;

 private:
  int32_t textFormat_;
  uint64_t stringEncoding_;
};
