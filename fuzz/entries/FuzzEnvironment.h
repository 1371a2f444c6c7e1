// A fuzz process keeps everything it might write (settings, caches,
// recovered files) inside its scratch folder: the home and data roots point
// there before the first input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/entries/FuzzImage.h"

namespace zk::fuzz {

inline void HermeticEnvironment() {
  const std::string root = ScratchDir();
  std::filesystem::create_directories(root + "/home");
  setenv("ZEMVOK_ROOT", root.c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "SUDO_USER"}) unsetenv(name);
}

}  // namespace zk::fuzz
