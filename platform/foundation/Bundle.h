// Bundles: a folder with an information list and resources.
//
// The main bundle is found through the paths module (hermetic root, the
// ZEMVOK_BUNDLE variable, or the folder of the executable). Its information
// list is <bundle>/Contents/Info.plist, else Info.plist in the resources.
// Any folder can be opened as a bundle; a folder without Contents/Resources
// or Resources is its own resource folder (so a language folder "en.lproj"
// opened as a bundle finds its "Language.strings").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.h"

class NSBundle {
 public:
  static std::shared_ptr<NSBundle> mainBundle();
  // Tests only: the next mainBundle() looks the bundle up again.
  static void resetMainBundle();
  // nullptr when the path is not a folder.
  static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return resources_; }
  const zk::PlistValue& infoDictionary() const { return info_; }
  const zk::PlistValue* objectForInfoDictionaryKey(std::string_view key) const { return info_.get(key); }
  // "CFBundleIdentifier" (empty when missing) and "CFBundleShortVersionString".
  std::string bundleIdentifier() const;
  std::string shortVersionString() const;

  // Path of the resource "<name>.<type>" (type may be empty) in the resource
  // folder; nullopt when nothing is there.
  std::optional<std::string> pathForResource_ofType(std::string_view name, std::string_view type) const;

  // The text of `key` in the table "<table>.strings" of the resource folder;
  // when the table or the key is missing: `value` when not empty, else the key.
  std::string localizedStringForKey_value_table(std::string_view key, std::string_view value,
                                                std::string_view table) const;

  explicit NSBundle(std::string path);

 private:
  std::string path_;
  std::string resources_;
  zk::PlistValue info_;
};
