// Start-up scenarios run in a fresh child: the test binary started again
// with only ShellChild.Scenario selected and the scenario's name in
// ZK_SHELL_SCENARIO. The child inherits the parent's environment (its
// hermetic root) and exits with the scenario's result.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/process/NSTask.h"

namespace shelltest {

using Scenario = std::function<int()>;
std::map<std::string, Scenario>& Scenarios();

struct ScenarioRegistrar {
  ScenarioRegistrar(const std::string& name, Scenario s) { Scenarios()[name] = std::move(s); }
};

#define ZK_SHELL_SCENARIO(name)                                                      \
  static int ShellScenario_##name();                                                 \
  static ::shelltest::ScenarioRegistrar shellRegistrar_##name(#name, ShellScenario_##name); \
  static int ShellScenario_##name()

// Runs a scenario in a child with extra environment (empty value: removed).
zk::NSTaskResult RunScenario(const std::string& name, const std::map<std::string, std::string>& extra = {});

}  // namespace shelltest
