/*
 * Builds bundles from disk and keeps one process-wide main bundle. The constructor picks the
 * resource folder and reads the information list once. The main bundle is created lazily under a
 * mutex from the paths module's bundle path, and its resource folder is replaced by that module's
 * resources folder when the bundle folder has no resources folder of its own. Resource and string
 * lookups read files on each call.
 */
#include "platform/foundation/Bundle.h"

#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"

namespace {

std::mutex& MainMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<NSBundle>& MainSlot() {
  static std::shared_ptr<NSBundle> main;
  return main;
}

}  // namespace

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
  // The first existing folder wins: Contents/Resources, then Resources, else the bundle folder
  // itself.
  if (zk::DirectoryExists(path_ + "/Contents/Resources")) resources_ = path_ + "/Contents/Resources";
  else if (zk::DirectoryExists(path_ + "/Resources")) resources_ = path_ + "/Resources";
  else resources_ = path_;
  // A missing or unreadable Contents/Info.plist falls back to Info.plist in the resource folder.
  // With neither, info_ keeps its default value.
  auto info = zk::ReadPlistDictionary(path_ + "/Contents/Info.plist");
  if (!info) info = zk::ReadPlistDictionary(resources_ + "/Info.plist");
  if (info) info_ = std::move(*info);
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  std::lock_guard<std::mutex> lock(MainMutex());
  auto& main = MainSlot();
  if (!main) {
    // The main bundle's resources are wherever the paths module says, also
    // when the folder does not exist yet.
    main = std::make_shared<NSBundle>(zk::paths::BundlePath());
    // Equality with path_ means the constructor found no resources folder under the bundle.
    if (main->resources_ == main->path_) main->resources_ = zk::paths::ResourcesFolder();
    // The information list is looked for again in the new resource folder only when none was found
    // before.
    if (main->info_.isNull()) {
      if (auto info = zk::ReadPlistDictionary(main->resources_ + "/Info.plist")) main->info_ = std::move(*info);
    }
  }
  return main;
}

void NSBundle::resetMainBundle() {
  std::lock_guard<std::mutex> lock(MainMutex());
  MainSlot().reset();
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  if (path.empty() || !zk::DirectoryExists(path)) return nullptr;
  return std::make_shared<NSBundle>(path);
}

std::string NSBundle::bundleIdentifier() const {
  const auto* v = info_.get("CFBundleIdentifier");
  return v ? v->string() : std::string();
}

std::string NSBundle::shortVersionString() const {
  const auto* v = info_.get("CFBundleShortVersionString");
  return v ? v->string() : std::string();
}

std::optional<std::string> NSBundle::pathForResource_ofType(std::string_view name, std::string_view type) const {
  // A name containing a slash is refused, so subfolders are never searched. The type may be given
  // with or without its dot: "icon" with "png" or ".png" both give <resources>/icon.png.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string path = resources_ + "/" + std::string(name);
  if (!type.empty()) {
    if (type.front() != '.') path.push_back('.');
    path.append(type);
  }
  // FileExists does not follow links, so a link whose target is gone still yields a path.
  if (!zk::FileExists(path)) return std::nullopt;
  return path;
}

std::string NSBundle::localizedStringForKey_value_table(std::string_view key, std::string_view value,
                                                        std::string_view table) const {
  const std::string name = table.empty() ? std::string("Localizable") : std::string(table);
  // An unreadable or missing table is treated the same as a missing key.
  if (auto strings = zk::LoadStringsTable(resources_ + "/" + name + ".strings")) {
    auto it = strings->find(key);
    if (it != strings->end()) return it->second;
  }
  // For key "Greeting", an empty value returns "Greeting" and the value "Hello" returns "Hello".
  return std::string(value.empty() ? key : value);
}
