// A hermetic root with the program's resources installed and the shell's
// singletons dropped, for the tests of the application shell.
#pragma once

#include <string>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "tests/platform/foundation_testing.h"

namespace zktest {

class AppRoot : public HermeticRoot {
 public:
  AppRoot() {
    InstallResources();
    Configuration::resetSharedInstance();
    NSLanguage::resetSharedInstance();
  }
  ~AppRoot() {
    Configuration::resetSharedInstance();
    NSLanguage::resetSharedInstance();
  }

  // Writes the bundle's Configuration.plist; nullopt removes the key.
  void SetEdition(std::optional<int64_t> international) const {
    zk::PlistValue config = zk::PlistValue::Dictionary();
    if (international) config.set("International", zk::PlistValue::Integer(*international));
    Write("Applications/Zemvok.app/Contents/Resources/Configuration.plist", zk::PlistToXml(config));
  }

  std::string Caches() const { return path() + "/Users/" + ProcessUser() + "/Library/Caches"; }
  static std::string ProcessUser() { return zk::paths::ProcessUserName(); }
};

}  // namespace zktest
