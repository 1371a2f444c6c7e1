/*
 * Checks how NSLanguage picks its language index, resource folder and locale code from the edition
 * in Configuration.plist, a stored Language_Key and the LANGUAGE variable. Each case gets its own
 * AppRoot, so the singleton is rebuilt from that case's files. The chosen folder is also written
 * to the defaults as AppLanguage and the index as Language_Key.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/NSLanguage.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/app_testing.h"

namespace {

struct StartCase {
  const char* what;
  std::optional<int64_t> edition;     // "International" of Configuration.plist; nullopt: key missing
  std::optional<std::string> stored;  // "Language_Key" before the start
  const char* system;                 // LANGUAGE
  int64_t index;
  const char* folder;
  const char* lc;
};

TEST(Language, StartByEditionStoredKeyAndSystemLanguage) {
  const StartCase cases[] = {
      {"domestic without key", std::nullopt, std::nullopt, "en", 1, "zh-Hans", "zh_CN"},
      {"domestic overwrites a stored language", 0, std::string("5"), "en", 1, "zh-Hans", "zh_CN"},
      {"international keeps the stored language", 1, std::string("5"), "ja", 5, "de", "de_DE"},
      {"stored empty text falls to the system", 1, std::string(""), "ko", 4, "ko", "ko_KR"},
      {"traditional Chinese (Taiwan)", 1, std::nullopt, "zh-Hant-TW", 12, "en", "zh_CN"},
      {"traditional Chinese (Hong Kong)", 1, std::nullopt, "zh_HK.UTF-8", 2, "zh-HK", "zh_HK"},
      {"simplified Chinese", 1, std::nullopt, "zh_CN.UTF-8", 1, "zh-Hans", "zh_CN"},
      {"Japanese without region", 1, std::nullopt, "ja", 3, "ja", "ja_JP"},
      {"Japanese with region is not matched", 1, std::nullopt, "ja-JP", 0, "en", "en_GB"},
      {"other languages give English", 1, std::nullopt, "fr_FR.UTF-8", 0, "en", "en_GB"},
      {"any non-zero edition value", 2, std::nullopt, "en", 0, "en", "en_GB"},
  };
  for (const auto& c : cases) {
    zktest::AppRoot root;
    // Every case here writes Configuration.plist; for the first, nullopt writes the file with the
    // International key left out rather than skipping the file.
    if (c.edition || c.what == std::string("domestic without key")) root.SetEdition(c.edition);
    setenv("LANGUAGE", c.system, 1);
    if (c.stored) NSUserDefaults::standardUserDefaults()->setObject_forKey(*c.stored, "Language_Key");

    auto language = NSLanguage::shareInstance();
    // A missing key reads as 0, the domestic edition, and a value such as 2 is kept as it is.
    EXPECT_EQ(language->International(), c.edition.value_or(0)) << c.what;
    EXPECT_EQ(language->Language(), c.index) << c.what;
    EXPECT_EQ(language->lc(), c.lc) << c.what;
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->stringForKey("AppLanguage").value_or(""), c.folder) << c.what;
    EXPECT_EQ(defaults->stringForKey("Language_Key").value_or(""), std::to_string(c.index)) << c.what;
    EXPECT_EQ(language->lproj().value_or(""), root.Resources() + "/" + c.folder + ".lproj") << c.what;
  }
}

TEST(Language, MissingConfigurationFileIsTheDomesticEdition) {
  zktest::AppRoot root;
  std::filesystem::remove(root.Resources() + "/Configuration.plist");
  setenv("LANGUAGE", "de", 1);
  auto language = NSLanguage::shareInstance();
  EXPECT_EQ(language->International(), 0);
  // Without the file the domestic edition forces simplified Chinese (index 1) even though the
  // system asks for German.
  EXPECT_EQ(language->Language(), 1);
  EXPECT_EQ(language->Localized("OutApp"), "退出");
}

TEST(Language, FollowTheSystemAndLookups) {
  zktest::AppRoot root;
  root.SetEdition(1);
  setenv("LANGUAGE", "zh-Hans-CN", 1);
  auto language = NSLanguage::shareInstance();
  language->setLanguage(NSLanguage::kFollowSystem);
  // The follow-system value 10001 is what gets stored, while UseLanguage resolves it to index 1
  // from the system's zh-Hans-CN.
  EXPECT_EQ(language->Language(), 10001);
  EXPECT_EQ(language->UseLanguage(), 1);
  EXPECT_EQ(language->lc(), "zh_CN");
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("AppLanguage").value_or(""), "zh-Hans");
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("Language_Key").value_or(""), "10001");
  // A key that is already Chinese text is answered unchanged.
  EXPECT_EQ(language->Localized("使用帮助"), "使用帮助");
  EXPECT_EQ(language->Localized("OutApp"), "退出");

  language->setLanguage(5);
  EXPECT_EQ(language->UseLanguage(), 5);
  EXPECT_EQ(language->Localized("OutApp"), "Beenden");
  EXPECT_EQ(language->Localized("NoSuchKey"), "NoSuchKey");  // a missing key answers the key

  language->setLanguage(-3);  // any other index takes the system's folder
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("AppLanguage").value_or(""), "zh-Hans");
  EXPECT_EQ(language->lc(), "zh_CN");

  std::filesystem::remove_all(root.Resources() + "/fr.lproj");
  // Index 10 uses the fr folder removed above, so there is no folder and lookups answer the key
  // itself.
  language->setLanguage(10);  // the folder is gone
  EXPECT_FALSE(language->lproj().has_value());
  EXPECT_EQ(language->Localized("OutApp"), "OutApp");
}

}  // namespace
