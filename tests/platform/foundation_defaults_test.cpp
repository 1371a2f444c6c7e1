/*
 * Exercises the user defaults kept in a property list file. Each setter writes the file at once,
 * so a second instance opened on the same path reads the values without a synchronize step. The
 * tests also check how stored texts and numbers read back through the typed getters, and that a
 * file which is not a property list is moved aside and replaced. Finally, four threads share one
 * instance, and every last write must be left on disk.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "tests/platform/foundation_testing.h"

namespace {

TEST(FoundationDefaults, StoredInThePlistFileAtOnce) {
  zktest::HermeticRoot root;
  auto defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->path(), zk::paths::DefaultsFile());
  defaults->setObject_forKey("zh-Hans", "AppLanguage");
  defaults->setInteger_forKey(0, "isScanOtherType");
  defaults->setBool_forKey(true, "Guide_Key");
  // Setting an empty optional stores nothing under the key, as the check below confirms.
  defaults->setObject_forKey(std::optional<std::string>(), "UserName_Key");

  // A second process (here: a second instance) sees everything without a synchronize.
  NSUserDefaults other(defaults->path());
  EXPECT_EQ(other.stringForKey("AppLanguage").value_or(""), "zh-Hans");
  // The integer setter stores an Integer entry, not a Boolean, and zero reads as NO.
  EXPECT_EQ(other.objectForKey("isScanOtherType")->type(), zk::PlistValue::Type::Integer);
  EXPECT_FALSE(other.boolForKey("isScanOtherType"));
  EXPECT_TRUE(other.boolForKey("Guide_Key"));
  EXPECT_FALSE(other.objectForKey("UserName_Key").has_value());

  defaults->removeObjectForKey("Guide_Key");
  // A fresh instance proves that the removal reached the file as well.
  EXPECT_FALSE(NSUserDefaults(defaults->path()).objectForKey("Guide_Key").has_value());
}

TEST(FoundationDefaults, ReadingsOfStoredValues) {
  zktest::HermeticRoot root;
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject_forKey("2026/12/12", "StatInstallation_Key");
  defaults->setObject_forKey("12", "Language_Key");
  defaults->setInteger_forKey(7, "Number");
  EXPECT_TRUE(defaults->boolForKey("StatInstallation_Key"));  // a day text reads YES
  EXPECT_EQ(defaults->integerForKey("Language_Key"), 12);
  // Typed readings convert between kinds: the text 12 reads as integer 12, and the integer 7 reads
  // as text.
  EXPECT_EQ(defaults->stringForKey("Number").value_or(""), "7");
  // A missing key gives 0, NO and no text rather than an error.
  EXPECT_EQ(defaults->integerForKey("Missing"), 0);
  EXPECT_FALSE(defaults->boolForKey("Missing"));
  EXPECT_FALSE(defaults->stringForKey("Missing").has_value());
}

TEST(FoundationDefaults, UnreadableFileIsKeptAside) {
  zktest::HermeticRoot root;
  const std::string path = root.path() + "/prefs.plist";
  root.Write("prefs.plist", "not a property list");
  NSUserDefaults defaults(path);
  EXPECT_FALSE(defaults.objectForKey("x").has_value());
  // The unparsable file is renamed with .unreadable appended and keeps its bytes, and the instance
  // starts empty.
  EXPECT_EQ(zk::ReadWholeFile(path + ".unreadable").value_or(""), "not a property list");
  defaults.setInteger_forKey(1, "x");
  EXPECT_EQ(NSUserDefaults(path).integerForKey("x"), 1);
}

TEST(FoundationDefaults, ThreadsWriteAndReadTogether) {
  zktest::HermeticRoot root;
  auto defaults = NSUserDefaults::standardUserDefaults();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of the shared pointer, so the instance outlives the loop.
    // Thread t writes key t and reads its neighbour's key at the same time.
    threads.emplace_back([defaults, t] {
      for (int i = 0; i < 25; ++i) {
        defaults->setInteger_forKey(i, "key" + std::to_string(t));
        (void)defaults->integerForKey("key" + std::to_string((t + 1) % 4));
      }
    });
  }
  for (auto& th : threads) th.join();
  NSUserDefaults reread(defaults->path());
  // Each thread makes twenty-five writes ending with i equal to 24, and each key has only one
  // writer, so the file must hold 24 for every key.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.integerForKey("key" + std::to_string(t)), 24);
}

}  // namespace
