// The edition and the interface language.
//
// The domestic edition (flag "International" of the bundle's
// "Configuration.plist" missing or 0) always shows simplified Chinese; the
// international edition shows the language stored under "Language_Key",
// else the system's. The chosen language folder's name is stored under
// "AppLanguage", which every text lookup reads (see LocalizedText).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NSLanguage {
 public:
  static constexpr int64_t kFollowSystem = 10001;

  static std::shared_ptr<NSLanguage> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  NSLanguage();

  // Selects a language by index and stores it.
  void setLanguage(int64_t index);
  // The stored index as set, kFollowSystem included.
  int64_t Language() const { return Language_; }
  // The stored index, or the system's when it follows the system.
  int64_t UseLanguage() const;
  // The index of the system's first preferred language.
  static int64_t SysLanguage();
  // Locale code of the stored index for web requests ("en_GB", "zh_CN", ...).
  std::string lc() const;

  int32_t International() const { return International_; }
  void setInternational(int32_t v) { International_ = v; }

  // Full path of the current language folder; nullopt when the bundle has none.
  const std::optional<std::string>& lproj() const { return lproj_; }
  // The text of the key in the current language; the key itself when the
  // folder, its table or the key is missing.
  std::string Localized(std::string_view key) const;

  // The resource folder name of an index (0 to 11 from the table, any other
  // index from the system mapping).
  static std::string FolderForIndex(int64_t index);

 private:
  std::optional<std::string> lproj_;
  int32_t International_ = 0;
  int64_t Language_ = 1;
};
