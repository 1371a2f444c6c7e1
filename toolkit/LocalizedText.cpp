/*
 * Looks the key up in the "Language" strings table of the main bundle's folder named after the
 * AppLanguage default, and gives the key unchanged when that folder cannot be opened as a bundle.
 */
#include "toolkit/LocalizedText.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

std::string LocalizedText(std::string_view key) {
  const auto language = NSUserDefaults::standardUserDefaults()->stringForKey("AppLanguage");
  const auto folder = NSBundle::mainBundle()->pathForResource_ofType(zk::Format("%@", language), "lproj");
  const auto bundle = folder ? NSBundle::bundleWithPath(*folder) : nullptr;
  if (!bundle) return std::string(key);
  return bundle->localizedStringForKey_value_table(key, "", "Language");
}
