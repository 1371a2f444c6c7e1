// Child processes for the tests of the process services.
//
// What changes the whole process (redirecting its streams, relaunching,
// exiting) runs in a fresh child: the test binary started again with only
// the test NSToolsChild.Scenario selected and the scenario's name in
// ZK_NSTOOLS_SCENARIO. The child inherits the parent's environment (so its
// hermetic root), runs the scenario and exits with the scenario's result.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/process/NSTask.h"

extern char** environ;

namespace zktest {

using Scenario = std::function<int()>;

inline std::map<std::string, Scenario>& Scenarios() {
  static auto* m = new std::map<std::string, Scenario>();
  return *m;
}

struct ScenarioRegistrar {
  ScenarioRegistrar(const std::string& name, Scenario s) { Scenarios()[name] = std::move(s); }
};

#define ZK_NSTOOLS_SCENARIO(name)                                                   \
  static int ScenarioBody_##name();                                                 \
  static ::zktest::ScenarioRegistrar scenarioRegistrar_##name(#name, ScenarioBody_##name); \
  static int ScenarioBody_##name()

// Runs a scenario in a child; extra variables are added to the environment
// (an empty value removes the variable).
inline zk::NSTaskResult RunScenario(const std::string& name, const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["ZK_NSTOOLS_SCENARIO"] = name;
  for (const auto& [k, v] : extra) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  return zk::RunTask(zk::paths::ExecutablePath(), {"--gtest_filter=NSToolsChild.Scenario"}, std::nullopt, env);
}

// Waits (real time) until the file exists and holds `text`; the file's
// bytes, or nullopt when the cap that only a hung test reaches passed.
inline std::optional<std::string> WaitForFileContaining(const std::string& path, const std::string& text) {
  for (int i = 0; i < 30000; ++i) {
    if (auto bytes = zk::ReadWholeFile(path); bytes && bytes->find(text) != std::string::npos) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

inline std::string FixturePath(const std::string& relative) {
  return std::string(ZK_TEST_DIR) + "/fixtures/nstools/" + relative;
}

}  // namespace zktest
