// The crash reporter: the application's identity, its configuration and
// report directory; the pending report of the previous run (found, loaded,
// purged); enabling crash capture once per process (signal handlers, or
// the Mach exception server once one is plugged in, plus the uncaught C++
// exception hook); live reports on request.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReporterConfig.h"
#include "crashreporter/report/ZKCrashReporterError.h"

struct ZKCrashReporterCallbacks {
  uint16_t version;  // must be 0
  void* context;
  void (*handleSignal)(siginfo_t* info, void* uap, void* context);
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

  // A report of the calling thread's present state (SIGTRAP, TRAP_TRACE).
  std::optional<std::vector<uint8_t>> generateLiveReportAndReturnError(ZKCrashErrorRef* error);

  // How a Mach exception server plugs in: called in Mach mode after
  // SIGABRT is registered, with the handler context; false with the error
  // set when the server cannot run. Unset, Mach mode fails to enable.
  using MachServerEnabler = bool (*)(void* handlerContext, ZKCrashErrorRef* error);
  static void setMachServerEnabler(MachServerEnabler enabler);

 private:
  ZKCrashReporter() = default;
  ZKCrashReporterConfig::Ref config_;
  bool enabled_ = false;
  std::string applicationIdentifier_, applicationVersion_;
  std::optional<std::string> applicationMarketingVersion_;
  std::string crashReportDirectory_;
  std::optional<std::vector<uint8_t>> customData_;
};
