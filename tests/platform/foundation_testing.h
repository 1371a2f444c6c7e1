// Test support: a temporary hermetic root for one test.
//
// Points ZEMVOK_ROOT, HOME and TMPDIR at a fresh temporary folder, clears the
// variables that would lead outside it, and drops the cached bundle and user
// defaults so they are looked up again under the new root. Everything is
// restored and removed when the object goes away.
#pragma once

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"

namespace zktest {

class HermeticRoot {
 public:
  HermeticRoot() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zk-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    root_ = mkdtemp(buf.data());
    for (const char* name : {"ZEMVOK_ROOT", "ZEMVOK_BUNDLE", "HOME", "TMPDIR", "SUDO_USER", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "TZ"}) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    setenv("ZEMVOK_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/tmp");
    // The root's own bundle, empty until InstallResources: what a test puts
    // into the resources stays inside its root.
    std::filesystem::create_directories(root_ + "/Applications/Zemvok.app/Contents");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    Reset();
  }

  ~HermeticRoot() {
    Reset();
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    tzset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  HermeticRoot(const HermeticRoot&) = delete;
  HermeticRoot& operator=(const HermeticRoot&) = delete;

  const std::string& path() const { return root_; }
  std::string Resources() const { return root_ + "/Applications/Zemvok.app/Contents/Resources"; }

  // Copies the program's resources into the hermetic bundle.
  void InstallResources() const {
    std::filesystem::create_directories(Resources());
    std::filesystem::copy(std::string(ZK_SOURCE_DIR) + "/resources", Resources(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    NSBundle::resetMainBundle();
  }

  // Writes a file below the root (folders made as needed).
  void Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path p = root_ + "/" + relative;
    std::filesystem::create_directories(p.parent_path());
    zk::WriteFileAtomically(p.string(), bytes);
  }

  // Drops cached bundle and defaults (after changing files behind them).
  static void Reset() {
    NSBundle::resetMainBundle();
    NSUserDefaults::resetStandardUserDefaults();
  }

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zktest
