// The crash reporter: the application's identity, its configuration and
// report directory; the pending report of the previous run (found, loaded,
// purged); enabling crash capture once per process (signal handlers, or
// the Mach exception server once one is plugged in, plus the uncaught C++
// exception hook); live reports on request.
#pragma once

#include <signal.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReporterConfig.h"
#include "crashreporter/report/ZKCrashReporterError.h"
#include "platform/mach/zk_mach.h"

struct ZKCrashReporterCallbacks {
  uint16_t version;  // must be 0
  void* context;
  void (*handleSignal)(siginfo_t* info, void* uap, void* context);
};

// A language exception as a report records it: its type name, its reason,
// and the return addresses of its throw when they are known.
struct ZKCrashExceptionRecord {
  std::string name;
  std::string reason;
  std::vector<uint64_t> callStackReturnAddresses;

  // The record of a C++ exception, named the way an uncaught one is: the
  // demangled type and what() ("" for a type that is no std::exception).
  // A null pointer reads as "std::exception" with an empty reason.
  static ZKCrashExceptionRecord recordOfException(const std::exception_ptr& exception);
};

class ZKCrashReporter {
 public:
  using Ref = std::shared_ptr<ZKCrashReporter>;

  // Default configuration, identity of this process.
  static Ref sharedReporter();
  static Ref init();
  static Ref initWithConfiguration(ZKCrashReporterConfig::Ref config);
  // An absent identifier is the process name (an error when there is none
  // either: nullptr with the error set); an absent version reads "".
  static Ref initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
      std::optional<std::string> identifier, std::optional<std::string> version,
      std::optional<std::string> marketingVersion, ZKCrashReporterConfig::Ref config);

  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  std::string crashReportDirectory() const { return crashReportDirectory_; }
  std::string crashReportPath() const;
  std::string queuedCrashReportDirectory() const;

  bool populateCrashReportDirectoryAndReturnError(ZKCrashErrorRef* error) const;
  bool hasPendingCrashReport() const;
  std::optional<std::vector<uint8_t>> loadPendingCrashReportDataAndReturnError(ZKCrashErrorRef* error) const;
  bool purgePendingCrashReportAndReturnError(ZKCrashErrorRef* error) const;
  bool purgePendingCrashReport() const { return purgePendingCrashReportAndReturnError(nullptr); }

  bool enableCrashReporterAndReturnError(ZKCrashErrorRef* error);
  bool enableCrashReporter() { return enableCrashReporterAndReturnError(nullptr); }

  uint32_t mapToAsyncSymbolicationStrategy(uint64_t strategy) const;
  // false (nothing changed) when this instance is already enabled.
  bool setCrashCallbacks(const ZKCrashReporterCallbacks* callbacks);
  void setCustomData(std::optional<std::vector<uint8_t>> data);
  const std::optional<std::vector<uint8_t>>& customData() const { return customData_; }

  // Live reports: the process as it is now, written as a report of a
  // SIGTRAP (TRAP_TRACE) at the caller, flagged as asked for by the user,
  // and handed back as the report's bytes. The thread is marked as the
  // crashed one: the calling thread is captured where it stands; any other
  // thread of the process is read while it is suspended, and the calling
  // thread is then left out of the report. The exception (nullptr: none)
  // is recorded as an uncaught one would be. nullptr with *error set when
  // the temporary file cannot be made (code 1), the thread is not one of
  // this process (code 1), or writing or reading the report fails (code 0).
  std::optional<std::vector<uint8_t>> generateLiveReportWithThread_exception_error(
      thread_t thread, const ZKCrashExceptionRecord* exception, ZKCrashErrorRef* error);
  std::optional<std::vector<uint8_t>> generateLiveReportWithThread_error(thread_t thread, ZKCrashErrorRef* error);
  std::optional<std::vector<uint8_t>> generateLiveReportWithThread(thread_t thread);
  // The calling thread.
  std::optional<std::vector<uint8_t>> generateLiveReportWithException_error(const ZKCrashExceptionRecord* exception,
                                                                            ZKCrashErrorRef* error);
  std::optional<std::vector<uint8_t>> generateLiveReportAndReturnError(ZKCrashErrorRef* error);
  std::optional<std::vector<uint8_t>> generateLiveReport();

  // How a Mach exception server plugs in: called in Mach mode after
  // SIGABRT is registered, with the handler context; false with the error
  // set when the server cannot run. Unset, Mach mode fails to enable.
  using MachServerEnabler = bool (*)(void* handlerContext, ZKCrashErrorRef* error);
  static void setMachServerEnabler(MachServerEnabler enabler);

 private:
  ZKCrashReporter() = default;
  // Every live-report form ends here with the return address of the form
  // the application called.
  std::optional<std::vector<uint8_t>> writeLiveReport(thread_t thread, const ZKCrashExceptionRecord* exception,
                                                      ZKCrashErrorRef* error, void* callerAddress);
  ZKCrashReporterConfig::Ref config_;
  bool enabled_ = false;
  std::string applicationIdentifier_, applicationVersion_;
  std::optional<std::string> applicationMarketingVersion_;
  std::string crashReportDirectory_;
  std::optional<std::vector<uint8_t>> customData_;
};
