/*
 * Chooses the interface language at start-up and turns a language index into a resource folder, a
 * locale code and a text lookup. The constructor reads the edition flag, picks an index and passes
 * it to setLanguage. setLanguage stores the folder name and the index in the user defaults and
 * caches the folder's path, which Localized opens on each lookup. One shared instance is kept
 * behind a mutex.
 */
#include "app/NSLanguage.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

namespace {

struct LanguageRow {
  const char* folder;
  const char* lc;
};

// Index -> resource folder and locale code.
constexpr LanguageRow kLanguages[] = {
    {"en", "en_GB"},    {"zh-Hans", "zh_CN"}, {"zh-HK", "zh_HK"}, {"ja", "ja_JP"},
    {"ko", "ko_KR"},    {"de", "de_DE"},      {"ru", "ru_RU"},    {"ar", "ar_EG"},
    {"pt-PT", "pt_PT"}, {"es", "es_ES"},      {"fr", "fr_FR"},    {"id", "id_ID"},
};
// The table has twelve rows, so the valid indices run from 0 to 11.
constexpr int64_t kLanguageCount = sizeof kLanguages / sizeof kLanguages[0];

std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<NSLanguage>& SharedSlot() {
  static std::shared_ptr<NSLanguage> shared;
  return shared;
}

}  // namespace

std::shared_ptr<NSLanguage> NSLanguage::shareInstance() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  // The instance is built on first use under the lock, so two threads asking at once get the same
  // one.
  if (!slot) slot = std::make_shared<NSLanguage>();
  return slot;
}

void NSLanguage::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  SharedSlot().reset();
}

NSLanguage::NSLanguage() {
  std::optional<zk::PlistValue> config;
  if (auto path = NSBundle::mainBundle()->pathForResource_ofType("Configuration", "plist"))
    config = zk::ReadPlistDictionary(*path);
  const zk::PlistValue* flag = config ? config->get("International") : nullptr;
  int64_t index = 1;
  International_ = 0;
  // A stored "3" gives index 3, and an empty or missing value falls back to the system's index.
  // The domestic edition keeps index 1 whatever is stored.
  if (flag && flag->integerValue() != 0) {
    International_ = static_cast<int32_t>(flag->integerValue());
    const auto stored = NSUserDefaults::standardUserDefaults()->stringForKey("Language_Key");
    index = stored && !stored->empty() ? zk::LongLongValue(*stored) : SysLanguage();
  }
  setLanguage(index);
}

std::string NSLanguage::FolderForIndex(int64_t index) {
  if (index >= 0 && index < kLanguageCount) return kLanguages[index].folder;
  // This is reached for kFollowSystem and any other index outside the table. A system index of 0
  // also ends at "en" below.
  const int64_t system = SysLanguage();
  if (system >= 1 && system < kLanguageCount) return kLanguages[system].folder;
  return "en";
}

void NSLanguage::setLanguage(int64_t index) {
  Language_ = index;
  const std::string folder = FolderForIndex(index);
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject_forKey(folder, "AppLanguage");
  lproj_ = NSBundle::mainBundle()->pathForResource_ofType(folder, "lproj");
  // The index is saved as decimal text, so kFollowSystem is stored as "10001" and read back by the
  // constructor on the next launch.
  defaults->setObject_forKey(zk::Format("%d", static_cast<int32_t>(index)), "Language_Key");
  defaults->synchronize();
}

int64_t NSLanguage::UseLanguage() const { return Language_ == kFollowSystem ? SysLanguage() : Language_; }

int64_t NSLanguage::SysLanguage() {
  // Only the first preferred language counts, and anything not listed maps to 0, the English row.
  const std::string first = zk::PreferredLanguages().front();
  if (first == "zh-Hans-CN") return 1;
  if (first == "zh-Hant-TW") return 12;
  if (first == "zh-Hant-HK" || first == "zh-Hant-MO") return 2;
  if (first == "ja" || first == "jpn") return 3;
  if (first == "ko") return 4;
  return 0;
}

std::string NSLanguage::lc() const {
  // An index outside the table, kFollowSystem included, gets "zh_CN" rather than the system's
  // locale.
  if (Language_ >= 0 && Language_ < kLanguageCount) return kLanguages[Language_].lc;
  return "zh_CN";
}

std::string NSLanguage::Localized(std::string_view key) const {
  if (!lproj_) return std::string(key);
  // The folder's bundle is opened again on every call; only its path is kept.
  auto bundle = NSBundle::bundleWithPath(*lproj_);
  if (!bundle) return std::string(key);
  return bundle->localizedStringForKey_value_table(key, "", "Language");
}
