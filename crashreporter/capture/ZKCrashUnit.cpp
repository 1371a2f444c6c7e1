/*
 * Reads the crash report left by an earlier run, logs when and with which signal it crashed, and
 * formats it as text. The text is written atomically to a .crash file named by time and also
 * handed to the crashText hook. The report is then purged, whatever happened before.
 * InstallCrashUnit refuses to run when standard output is a terminal. Otherwise it builds the
 * reporter from the test configuration or the default one, hands off any pending report, and only
 * then enables the reporter.
 */
#include "crashreporter/capture/ZKCrashUnit.h"

#include <unistd.h>

#include "crashreporter/report/ZKCrashReport.h"
#include "crashreporter/report/ZKCrashReportTextFormatter.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace zk {

namespace {

std::string describe(const ZKCrashErrorRef& error) {
  // Uses the error's domain when it has no localized description; a null error prints as (null).
  return error ? error->localizedDescription.value_or(error->domain) : std::string("(null)");
}

}  // namespace

std::optional<std::string> HandleCrashReport(ZKCrashReporter& reporter, const CrashUnitHooks& hooks) {
  std::optional<std::string> written;
  ZKCrashErrorRef error;
  auto data = reporter.loadPendingCrashReportDataAndReturnError(&error);
  if (!data) {
    NSLog("Could not load crash report: %@", describe(error));
  } else if (auto report = ZKCrashReport::initWithData_error(*data, &error); report == nullptr) {
    NSLog("Could not parse crash report");
  } else {
    std::string when = "(null)";
    // System info and its timestamp are both optional; without them the log shows (null).
    if (report->systemInfo() && report->systemInfo()->timestamp())
      when = FormatDate(static_cast<double>(report->systemInfo()->timestamp()->time_since_epoch().count()),
                        "yyyy-MM-dd HH:mm:ss Z");
    NSLog("[AppDelegate+Crash] Crashed on %@", when);
    NSLog("[AppDelegate+Crash] Crashed with signal %@ (code %@, address=%0llx)", report->signalInfo()->name(),
          report->signalInfo()->code(), static_cast<unsigned long long>(report->signalInfo()->address()));
    const std::string text = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(*report, 0);
    if (!text.empty()) {
      const std::string folder = hooks.logFolder ? *hooks.logFolder : paths::LogFolder();
      // Named from the current time in yyyyMMdd-HHmmss form, not from the crash timestamp logged
      // above.
      const std::string name = Format("%@.crash", FormatDate(NowSeconds(), "yyyyMMdd-HHmmss"));
      const std::string path = folder + "/" + name;
      CreateDirectory(folder, true);
      // Only a successful write makes the path the return value; the hook gets the text and path
      // even when the write failed.
      if (WriteFileAtomically(path, text)) written = path;
      NSLog("[AppDelegate+Crash] log path not exist ,create file %@", path);
      if (hooks.crashText) hooks.crashText(text, name, path);
    }
  }
  reporter.purgePendingCrashReport();
  return written;
}

ZKCrashReporter::Ref InstallCrashUnit(const CrashUnitHooks& hooks) {
  // An injected value takes precedence, so tests can run either way regardless of the real
  // standard output.
  const bool terminal = hooks.outputIsTerminal ? *hooks.outputIsTerminal : isatty(1) != 0;
  if (terminal) {
    NSLog("The demo crash app should be run without a debugger present. Exiting ...");
    return nullptr;
  }
  auto config = hooks.config ? hooks.config
                             : ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy(
                                   ZKCrashReporterSignalHandlerTypeMach, ZKCrashReporterSymbolicationStrategyAll);
  auto reporter = ZKCrashReporter::initWithConfiguration(config);
  if (reporter->hasPendingCrashReport()) {
    // The shared reporter resolves the same directory unless a test gave
    // its own configuration.
    auto handOff = hooks.config ? reporter : ZKCrashReporter::sharedReporter();
    HandleCrashReport(*handOff, hooks);
  }
  ZKCrashErrorRef error;
  // Enabling comes only after the pending report has been handled and purged; a failure here
  // returns nullptr.
  if (!reporter->enableCrashReporterAndReturnError(&error)) {
    NSLog("Warning: Could not enable crash reporter: %@", describe(error));
    return nullptr;
  }
  return reporter;
}

}  // namespace zk
