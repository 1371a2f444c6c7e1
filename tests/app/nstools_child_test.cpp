// The entry of the child processes that nstools_child.h starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/app/nstools_child.h"

TEST(NSToolsChild, Scenario) {
  const char* name = std::getenv("ZK_NSTOOLS_SCENARIO");
  // The skip lets the test pass in an ordinary run of the binary.
  if (!name) GTEST_SKIP() << "runs only as a child process of the other NSTools tests";
  auto it = zktest::Scenarios().find(name);
  if (it == zktest::Scenarios().end()) {
    std::fprintf(stderr, "no scenario %s\n", name);
    // Status 100 tells the parent the scenario name is unknown.
    std::exit(100);
  }
  const int code = it->second();
  std::fflush(nullptr);
  // Leaving through exit makes the scenario's code the process status, instead of the test
  // framework's result.
  std::exit(code);
}
