/*
 * Checks the shell's Configuration against files written into a hermetic root: its defaults,
 * settings kept as integers in the standard user defaults, the edition, channel and version read
 * from bundle and cache files, the one-time migration of an older user-info store, the machine
 * code built from network interface folders, and the statistics flags. Each test makes an AppRoot,
 * which drops the Configuration and NSLanguage singletons, so the first shareInstance() call
 * builds a fresh object from that root. Tests that imitate a later launch reset the singletons
 * again, and for a reread from disk the user defaults too.
 */
#include "app/Configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Date.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/app_testing.h"

namespace {

// The store Configuration writes its settings to, read back here to check the stored types and
// values.
std::shared_ptr<NSUserDefaults> Defaults() { return NSUserDefaults::standardUserDefaults(); }

TEST(Configuration, DefaultsWhenNothingIsStored) {
  zktest::AppRoot root;
  root.SetEdition(std::nullopt);
  auto config = Configuration::shareInstance();
  EXPECT_FALSE(config->International());
  EXPECT_TRUE(config->isScanOtherType());
  EXPECT_TRUE(config->isShowThumbnail());
  EXPECT_TRUE(config->isScanSaveRecord());
  EXPECT_EQ(config->BlockSize(), 512);
  EXPECT_EQ(config->Partner(), "0");
  EXPECT_EQ(config->LoginType(), 0);
  EXPECT_EQ(config->AppVersion(), "100");
  EXPECT_FALSE(config->UserName().has_value());
  EXPECT_FALSE(config->isGuide());
  EXPECT_FALSE(config->isStatInstallation());
  EXPECT_FALSE(config->isStatActive());
  // No network interfaces at all: the text of six zeros.
  EXPECT_EQ(Configuration::macAddress(), "0:0:0:0:0:0");
  // With no interfaces this code is fixed; MachineCodeFromThePrimaryInterface expects a real
  // interface address to give a different one.
  EXPECT_EQ(config->MachineCode(), "d12a91a7eebc7a84");
}

TEST(Configuration, SettingsAreStoredAsIntegersAndReadBack) {
  zktest::AppRoot root;
  auto config = Configuration::shareInstance();
  config->setIsScanOtherType(false);
  config->setIsShowThumbnail(false);
  config->setIsScanSaveRecord(true);
  // Stored as the plist integer 0 rather than a boolean, which is the form the later reads must
  // accept.
  auto stored = Defaults()->objectForKey("isScanOtherType");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type(), zk::PlistValue::Type::Integer);
  EXPECT_EQ(stored->integer(), 0);

  // Dropping the user defaults as well makes the new Configuration read the file on disk, not the
  // values still held in memory.
  Configuration::resetSharedInstance();
  NSUserDefaults::resetStandardUserDefaults();  // as on the next launch
  config = Configuration::shareInstance();
  EXPECT_FALSE(config->isScanOtherType());
  EXPECT_FALSE(config->isShowThumbnail());
  EXPECT_TRUE(config->isScanSaveRecord());

  // A missing key brings back the default true, so absence is not read as false; only
  // Configuration is reset because the in-memory defaults already lack the key.
  Defaults()->removeObjectForKey("isScanOtherType");
  Configuration::resetSharedInstance();
  EXPECT_TRUE(Configuration::shareInstance()->isScanOtherType());
}

TEST(Configuration, EditionChannelAndVersionFromFiles) {
  zktest::AppRoot root;
  root.SetEdition(1);
  // The short version "8.0" is expected back as AppVersion "80", so the dot does not survive.
  root.Write("Applications/Zemvok.app/Contents/Resources/Info.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
             "<string>8.0</string></dict></plist>");
  // The channel list is in the console user's caches (a user in the
  // password database, whose rights read it when the run is root's).
  setenv("SUDO_USER", "nobody", 1);
  ::chmod(root.path().c_str(), 0755);
  // The folder name must match SUDO_USER set above, since the channel list is looked up in that
  // user's home inside the root.
  root.Write("Users/nobody/Library/Caches/com.Zemvok.data.recovery/Partner.plist",
             zk::PlistToXml(zk::PlistValue::Dictionary({{"Partner", zk::PlistValue::String("1024")}})));
  zktest::HermeticRoot::Reset();
  auto config = Configuration::shareInstance();
  EXPECT_TRUE(config->International());
  EXPECT_EQ(config->Partner(), "1024");
  EXPECT_EQ(config->AppVersion(), "80");
}

// Run as root for that user, a channel list the user links to one only root
// may read is read with the user's rights: not at all.
TEST(Configuration, TheUsersChannelListIsReadWithTheUsersRights) {
  // Only root can make a folder the process may read but the named user may not.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  zktest::AppRoot root;
  setenv("SUDO_USER", "nobody", 1);
  ::chmod(root.path().c_str(), 0755);
  const std::string secret = root.path() + "/rootonly";
  root.Write("rootonly/Partner.plist",
             zk::PlistToXml(zk::PlistValue::Dictionary({{"Partner", zk::PlistValue::String("secret")}})));
  ::chmod(secret.c_str(), 0700);
  ::chmod((secret + "/Partner.plist").c_str(), 0600);
  std::filesystem::create_directories(root.path() + "/Users/nobody/Library/Caches");
  // The user's cache folder becomes a link into the root-only folder; read with the user's rights
  // the list is unreadable, so Partner stays at its default "0".
  std::filesystem::create_symlink(secret, root.path() + "/Users/nobody/Library/Caches/com.Zemvok.data.recovery");
  zktest::HermeticRoot::Reset();
  EXPECT_EQ(Configuration::shareInstance()->Partner(), "0");
}

TEST(Configuration, OneTimeMigrationOfTheOlderStore) {
  zktest::AppRoot root;
  // Values already in the defaults: the migrated user name overwrites the first, and the second is
  // removed because the older store has no nickname.
  Defaults()->setObject_forKey("old-user", "UserName_Key");
  Defaults()->setObject_forKey("stale", "Nickname_Key");
  zk::PlistValue info = zk::PlistValue::Dictionary();
  info.set("UserName_Key", zk::PlistValue::String("张三"));
  info.set("Password_Key", zk::PlistValue::String("e14fcd72fc01736928c70c08a0328de5"));
  info.set("RecordUserName_Key", zk::PlistValue::String("zhangsan"));
  // Kept as text in the older store but read back as the integer 2 once migrated.
  info.set("AutomaticLogin_Key", zk::PlistValue::String("2"));
  info.set("isScanOtherType", zk::PlistValue::String("0"));
  const std::string folder = root.Caches() + "/Zemvok";
  // Write takes a path relative to the root, so the root prefix and its slash are cut off.
  root.Write(folder.substr(root.path().size() + 1) + "/UserInfo.plist", zk::PlistToXml(info));
  // A file that is not the plist, so the test shows the whole folder is removed and not just
  // UserInfo.plist.
  root.Write(folder.substr(root.path().size() + 1) + "/other.txt", "x");

  auto config = Configuration::shareInstance();
  EXPECT_EQ(config->UserName().value_or(""), "张三");
  EXPECT_FALSE(config->NickName().has_value());
  EXPECT_EQ(config->LoginType(), 2);
  EXPECT_FALSE(config->isScanOtherType());
  EXPECT_FALSE(zk::FileExists(folder));  // the whole old folder is gone
  EXPECT_TRUE(zk::DirectoryExists(root.Caches()));

  // Copied into the defaults (an absent text removes its key).
  NSUserDefaults reread(Defaults()->path());
  // A second NSUserDefaults on the same path reads the file, showing the migration was saved and
  // not only kept in memory.
  EXPECT_EQ(reread.stringForKey("UserName_Key").value_or(""), "张三");
  EXPECT_FALSE(reread.objectForKey("Nickname_Key").has_value());
  EXPECT_EQ(reread.stringForKey("Password_Key").value_or(""), "e14fcd72fc01736928c70c08a0328de5");
  EXPECT_EQ(reread.objectForKey("AutomaticLogin_Key")->integer(), 2);
  EXPECT_EQ(reread.objectForKey("isScanOtherType")->integer(), 0);

  // The next launch has nothing to migrate and reads the defaults.
  Configuration::resetSharedInstance();
  config = Configuration::shareInstance();
  // With the older folder gone there is nothing to migrate, and ToConfigData answers false.
  EXPECT_FALSE(config->ToConfigData());
  EXPECT_EQ(config->RecordUserName().value_or(""), "zhangsan");
  EXPECT_EQ(config->LoginType(), 2);
}

// Text that does not parse as a plist gives false too, and the file is kept in place instead of
// being removed.
TEST(Configuration, UnreadableOlderStoreIsLeftAlone) {
  zktest::AppRoot root;
  const std::string rel = root.Caches().substr(root.path().size() + 1) + "/Zemvok/UserInfo.plist";
  root.Write(rel, "garbage");
  auto config = Configuration::shareInstance();
  EXPECT_FALSE(config->ToConfigData());
  EXPECT_TRUE(zk::FileExists(root.path() + "/" + rel));
}

TEST(Configuration, MachineCodeFromThePrimaryInterface) {
  zktest::AppRoot root;
  struct Interface { const char* name; const char* type; const char* index; const char* address; bool device; };
  // Only the two type-1 interfaces with a device entry remain in play: the loopback type 772,
  // docker0 without a device, and tun0 of type 65534 are left out.
  const Interface interfaces[] = {
      {"lo", "772", "1", "00:00:00:00:00:00", false},
      {"docker0", "1", "2", "02:42:ac:11:00:01", false},  // virtual: no device
      {"wlp3s0", "1", "4", "a4:5e:60:01:02:03", true},
      {"enp0s31f6", "1", "3", "00:1c:42:ab:cd:ef", true},
      {"tun0", "65534", "5", "", true},
  };
  for (const auto& i : interfaces) {
    const std::string base = std::string("sys/class/net/") + i.name;
    root.Write(base + "/type", std::string(i.type) + "\n");
    root.Write(base + "/ifindex", std::string(i.index) + "\n");
    root.Write(base + "/address", std::string(i.address) + "\n");
    if (i.device) root.Write(base + "/device/uevent", "");
  }
  // The chosen address is enp0s31f6 (index 3) over wlp3s0 (index 4), written in decimal without
  // leading zeros: 00:1c:42:ab:cd:ef gives 0, 0x1c=28, 0x42=66, 0xab=171, 0xcd=205, 0xef=239.
  EXPECT_EQ(Configuration::macAddress(), "0:28:66:171:205:239");
  EXPECT_EQ(Configuration::shareInstance()->MachineCode().size(), 16u);
  EXPECT_NE(Configuration::shareInstance()->MachineCode(), "d12a91a7eebc7a84");
  // A folder that does not exist gives the same all-zero text as a system without interfaces.
  EXPECT_EQ(Configuration::macAddressFromFolder(root.path() + "/missing"), "0:0:0:0:0:0");
}

// Installation stores a boolean and activity stores today's date under the same key; active means
// the stored text equals today, and installed holds for either form.
TEST(Configuration, StatisticsFlagsShareOneKeyWithoutFlipping) {
  zktest::AppRoot root;
  auto config = Configuration::shareInstance();
  config->SaveStatInstallation();
  EXPECT_TRUE(config->isStatInstallation());
  EXPECT_FALSE(config->isStatActive());  // a boolean is not today's text

  config->SaveStatActive();
  EXPECT_TRUE(config->isStatActive());
  // The day text replaced the boolean and still reads as installed, so the
  // installation report is not sent again on the next launch.
  EXPECT_TRUE(config->isStatInstallation());
  EXPECT_EQ(Defaults()->stringForKey("StatInstallation_Key").value_or(""),
            zk::FormatDate(zk::NowSeconds(), "yyyy/MM/dd"));

  // The day after the stored day.
  Defaults()->setObject_forKey(zk::FormatDate(zk::NowSeconds() - 86400, "yyyy/MM/dd"), "StatInstallation_Key");
  // Yesterday's date no longer counts as active today, but the key still marks the installation as
  // done.
  EXPECT_FALSE(config->isStatActive());
  EXPECT_TRUE(config->isStatInstallation());

  EXPECT_FALSE(config->isGuide());
  config->SaveGuide();
  EXPECT_TRUE(config->isGuide());
}

}  // namespace
