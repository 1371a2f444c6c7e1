/*
 * Fills caller-supplied error out-pointers with shared, immutable error values. Every setter
 * returns at once when the out-pointer is NULL, before allocating anything. The Mach and POSIX
 * setters wrap the raw system code in a nested error of the system's domain with no description.
 * They then hand it to zkcrash_set_error as the underlying error of an operating-system error. The
 * report form builds a reporter-domain error with no underlying error.
 */
#include "crashreporter/report/ZKCrashReporterError.h"

const char* const ZKCrashReporterErrorDomain = "ZKCrashReporterErrorDomain";
const char* const ZKCrashReporterException = "ZKCrashReporterException";
const char* const ZKCrashMachErrorDomain = "NSMachErrorDomain";
const char* const ZKCrashPOSIXErrorDomain = "NSPOSIXErrorDomain";

void zkcrash_set_error(ZKCrashErrorRef* outError, long code, const std::string& description,
                       ZKCrashErrorRef underlying) {
  if (outError == nullptr) return;
  auto error = std::make_shared<ZKCrashError>();
  error->domain = ZKCrashReporterErrorDomain;
  error->code = code;
  error->localizedDescription = description;
  // underlying may be null and is stored as given.
  error->underlyingError = std::move(underlying);
  *outError = std::move(error);
}

void zkcrash_set_mach_error(ZKCrashErrorRef* outError, int kr, const std::string& description) {
  if (outError == nullptr) return;
  auto system = std::make_shared<ZKCrashError>();
  system->domain = ZKCrashMachErrorDomain;
  // The Mach return value becomes the nested error's code; the outer code is always
  // ZKCrashReporterErrorOperatingSystem.
  system->code = kr;
  zkcrash_set_error(outError, ZKCrashReporterErrorOperatingSystem, description, std::move(system));
}

void zkcrash_set_posix_error(ZKCrashErrorRef* outError, int errnum, const std::string& description) {
  if (outError == nullptr) return;
  auto system = std::make_shared<ZKCrashError>();
  system->domain = ZKCrashPOSIXErrorDomain;
  system->code = errnum;
  zkcrash_set_error(outError, ZKCrashReporterErrorOperatingSystem, description, std::move(system));
}

void zkcrash_report_set_error(ZKCrashErrorRef* outError, long code, const std::string& description) {
  if (outError == nullptr) return;
  auto error = std::make_shared<ZKCrashError>();
  error->domain = ZKCrashReporterErrorDomain;
  error->code = code;
  error->localizedDescription = description;
  *outError = std::move(error);
}
