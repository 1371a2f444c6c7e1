// Error values of the crash reporter's ordinary (not crash-time) interfaces.
//
// Every entry point that can fail takes an optional out-pointer to an error
// and fills it through the routines below, so that all reporter errors share
// one domain, one set of codes and one layout: a description and, when
// there is one, the underlying system error.
#pragma once

#include <memory>
#include <optional>
#include <string>

extern const char* const ZKCrashReporterErrorDomain;  // "ZKCrashReporterErrorDomain"
extern const char* const ZKCrashReporterException;    // name of the misuse exception
extern const char* const ZKCrashMachErrorDomain;   // "NSMachErrorDomain"
extern const char* const ZKCrashPOSIXErrorDomain;  // "NSPOSIXErrorDomain"

enum ZKCrashReporterError : long {
  ZKCrashReporterErrorUnknown = 0,
  ZKCrashReporterErrorOperatingSystem = 1,
  ZKCrashReporterErrorCrashReportInvalid = 2,
  ZKCrashReporterErrorAlreadyEnabled = 3,
};

// An error: domain, code, and the user-info values the reporter sets.
struct ZKCrashError {
  std::string domain;
  long code = 0;
  std::optional<std::string> localizedDescription;     // the description key
  std::shared_ptr<const ZKCrashError> underlyingError;  // the underlying-error key
};
using ZKCrashErrorRef = std::shared_ptr<const ZKCrashError>;

// Stores an error of the reporter's domain with the code, the description
// and the underlying error (when given). A NULL out-pointer discards it.
void zkcrash_set_error(ZKCrashErrorRef* outError, long code, const std::string& description,
                       ZKCrashErrorRef underlying);
// Operating-system error (code 1) whose underlying error is the Mach result.
void zkcrash_set_mach_error(ZKCrashErrorRef* outError, int kr, const std::string& description);
// Operating-system error (code 1) whose underlying error is the errno value.
void zkcrash_set_posix_error(ZKCrashErrorRef* outError, int errnum, const std::string& description);
// The report reader's form: the reporter's domain, the code and the
// description only.
void zkcrash_report_set_error(ZKCrashErrorRef* outError, long code, const std::string& description);
