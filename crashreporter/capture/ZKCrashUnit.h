// Start-up's crash unit: hands the previous run's crash report to the
// application (a ".crash" text file in the log folder, and the text to
// whoever uploads it), purges it, then enables the crash reporter.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "crashreporter/capture/ZKCrashReporter.h"

namespace zk {

struct CrashUnitHooks {
  // Receives the crash text (the statistics upload); may be empty.
  std::function<void(const std::string& text, const std::string& fileName, const std::string& path)> crashText;
  // The folder the ".crash" file is written to (default: paths::LogFolder()).
  std::optional<std::string> logFolder;
  // Tests: the reporter configuration (default: Mach exceptions, strategy 3)
  // and whether standard output counts as a terminal (default: isatty(1)).
  ZKCrashReporterConfig::Ref config;
  std::optional<bool> outputIsTerminal;
};

// The pending report's hand-off; the report is purged in every case.
// Returns the path of the ".crash" file written, if any.
std::optional<std::string> HandleCrashReport(ZKCrashReporter& reporter, const CrashUnitHooks& hooks);

// Returns the reporter it enabled (nullptr when it stayed off).
ZKCrashReporter::Ref InstallCrashUnit(const CrashUnitHooks& hooks = {});

}  // namespace zk
