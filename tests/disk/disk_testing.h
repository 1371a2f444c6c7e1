// Test support for the disk folder: a command runner that records instead
// of running, and a kernel-extension bundle in the hermetic resources.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/DiskCommandRunner.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace zktest {

// A disk command runner that records each request instead of executing it. Every hook takes `lock`
// first, so calls made from several threads are each recorded whole and in the order they arrived.
class RecordingRunner : public zk::DiskCommandRunner {
 public:
  // One recorded launch. `ended` is kept so a test can call it later with an exit status to play
  // the command's end, as the RAM disk tests do with `launches[0].ended(1)`.
  struct Launched {
    std::string path;
    std::vector<std::string> arguments;
    std::function<void(int)> ended;
  };
  // Records the command as one Join string and returns runStatus, which is 0 unless a test sets
  // it.
  int Run(const std::string& path, const std::vector<std::string>& arguments) override {
    std::lock_guard<std::mutex> g(lock);
    runs.push_back(Join(path, arguments));
    return runStatus;
  }
  // Nothing is started and `ended` is never called here, so the launch always reports success.
  bool Launch(const std::string& path, const std::vector<std::string>& arguments,
              std::function<void(int)> ended) override {
    std::lock_guard<std::mutex> g(lock);
    launches.push_back({path, arguments, std::move(ended)});
    return true;
  }
  std::optional<std::string> RunAdministratorScript(const std::string& source) override {
    std::lock_guard<std::mutex> g(lock);
    scripts.push_back(source);
    // The script is recorded before the check, so failed scripts are still listed. With
    // failScriptsFrom = 0 the first script already fails. With 2, the first two return an empty
    // string and the third onward return nullopt. The default -1 never fails.
    if (failScriptsFrom >= 0 && int(scripts.size()) > failScriptsFrom) return std::nullopt;
    return std::string();
  }
  // Brackets each argument so spaces inside one stay visible: "/bin/chmod" with {"-R", "700"}
  // gives "/bin/chmod [-R] [700]".
  static std::string Join(const std::string& path, const std::vector<std::string>& arguments) {
    std::string s = path;
    for (const auto& a : arguments) s += " [" + a + "]";
    return s;
  }
  // Guards the three vectors below. Tests read them directly once the calls have returned.
  std::mutex lock;
  std::vector<std::string> runs;
  std::vector<Launched> launches;
  std::vector<std::string> scripts;
  int runStatus = 0;
  int failScriptsFrom = -1;  // scripts after this many fail
};

// A disk-reading kernel-extension bundle among the application's resources.
inline std::string InstallKextBundle() {
  // Writes only the folder tree and an Info.plist holding the bundle identifier and one IOKit
  // personality; the MacOS folder stays empty. Returns the bundle's path.
  const std::string bundle = zk::paths::ResourcesFolder() + "/ZemvokKext.kext";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  zk::PlistValue personality = zk::PlistValue::Dictionary();
  personality.set("IOClass", zk::PlistValue::String("com_zemvok_Service"));
  zk::PlistValue personalities = zk::PlistValue::Dictionary();
  personalities.set("ZemvokService", personality);
  zk::PlistValue info = zk::PlistValue::Dictionary();
  info.set("CFBundleIdentifier", zk::PlistValue::String("com.zemvok.data.recovery.kext"));
  info.set("IOKitPersonalities", personalities);
  zk::WritePlistFile(bundle + "/Contents/Info.plist", info);
  return bundle;
}

}  // namespace zktest
