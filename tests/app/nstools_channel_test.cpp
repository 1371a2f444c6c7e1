// The download channel: the bundle's quarantine attribute read by the real
// xattr command, its event looked up in real sqlite3 databases in the home
// folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include <filesystem>

#include "app/NSTools.h"
#include "platform/foundation/Bundle.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// Linux keeps the quarantine attribute in the user namespace of extended attributes.
constexpr const char* kAttribute = "user.com.apple.quarantine";
// The event present in the V2 database; the same text in lower case does not match it.
constexpr const char* kEvent = "1A2B3C4D-AAAA-BBBB-CCCC-0123456789AB";

// Builds real quarantine-event databases in HOME/Library/Preferences with the sqlite3 command and
// sets the attribute on the bundle, so the channel lookup runs against real tools.
class NSToolsChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zk::paths::FindProgram("xattr") || !zk::paths::FindProgram("sqlite3"))
      GTEST_FAIL() << "needs the xattr and sqlite3 commands (scripts/deps/nstools.txt)";
    preferences_ = std::string(getenv("HOME")) + "/Library/Preferences";
    std::filesystem::create_directories(preferences_);
    MakeDatabase("com.apple.LaunchServices.QuarantineEventsV2",
                 {{kEvent, "https://dl.example.com/zemvok.dmg?channel=7"}, {"5EED-0000", "https://other.example.com/"}});
    // V1 holds an event V2 lacks, so a match there shows the lookup also searches the older
    // database.
    MakeDatabase("com.apple.LaunchServices.QuarantineEventsV1", {{"BEEF-0001", "https://v1.example.com/old.dmg"}});
  }

  void MakeDatabase(const std::string& name, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string sql =
        "create table LSQuarantineEvent (LSQuarantineEventIdentifier text primary key, "
        "LSQuarantineTimeStamp real, LSQuarantineAgentName text, LSQuarantineOriginURLString text);";
    for (const auto& [id, url] : rows)
      sql += "insert into LSQuarantineEvent values ('" + id + "', 0, 'Safari', '" + url + "');";
    // sqlite3 creates the database file from its path argument and runs the statements given as
    // the second argument.
    auto made = zk::RunTask(*zk::paths::FindProgram("sqlite3"), {preferences_ + "/" + name, sql});
    ASSERT_TRUE(made.exitedWith(0)) << made.standardError;
  }

  // Sets (or with nullopt removes) the attribute; false when the file
  // system keeps no user attributes.
  static bool SetQuarantine(const std::string& bundle, const std::optional<std::string>& value) {
    if (!value) {
      // The result is not checked because the attribute may already be absent.
      removexattr(bundle.c_str(), kAttribute);
      return true;
    }
    return setxattr(bundle.c_str(), kAttribute, value->data(), value->size(), 0) == 0;
  }

  // The name and bytes of every file in Preferences ("?" when unreadable); comparing two snapshots
  // shows the lookups changed no database and left no journal file.
  std::string Databases() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(preferences_))
      all += e.path().filename().string() + ":" + zk::ReadWholeFile(e.path().string()).value_or("?") + "\n";
    return all;
  }

  zktest::AppRoot root_;
  std::string preferences_;
};

TEST_F(NSToolsChannel, AnswersTheOriginOfTheDownloadOrAFallback) {
  const std::string bundle = NSBundle::mainBundle()->bundlePath();
  ASSERT_TRUE(zk::DirectoryExists(bundle));
  const std::string before = Databases();
  struct Case {
    const char* what;
    std::optional<std::string> attribute;
    // The expected channel: the origin URL with sqlite3's trailing newline when the event is
    // found, the agent field when it is not, the xattr command's own output line when the value
    // has too few fields, and "unknown" without an attribute.
    std::string channel;
  } cases[] = {
      {"no attribute", std::nullopt, "unknown"},
      {"event in the V2 database", "0083;5f1e2a3b;Safari;" + std::string(kEvent),
       "https://dl.example.com/zemvok.dmg?channel=7\n"},
      {"event id in lower case does not match", "0083;5f1e2a3b;Safari;1a2b3c4d-aaaa-bbbb-cccc-0123456789ab", "Safari"},
      {"event in the V1 database", "0081;5f1e2a3b;Firefox;BEEF-0001", "https://v1.example.com/old.dmg\n"},
      {"unknown event", "0083;5f1e2a3b;Chrome;0000AAAA-0000", "Chrome"},
      {"empty event", "0083;5f1e2a3b;Chrome;", "Chrome"},
      {"no separator", "hello", "user.com.apple.quarantine: hello\n"},
      {"two fields", "0083;Safari", "user.com.apple.quarantine: 0083;Safari\n"},
      {"quote in the event id", "0083;5f;Safari;x' or '1'='1", "Safari"},
      {"query in the event id", "0083;5f;Safari;" + std::string(kEvent) + "' union select sql from sqlite_master --",
       "Safari"},
      {"statement after the event id", "0083;5f;Safari;" + std::string(kEvent) + "'; drop table LSQuarantineEvent; --",
       " drop table LSQuarantineEvent"},
      {"shell text in the event id", "0083;5f;Safari;$(touch pwned)", "Safari"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // GTEST_SKIP here leaves the whole test, not just this case.
    if (!SetQuarantine(bundle, c.attribute)) GTEST_SKIP() << "the file system keeps no user attributes";
    // A fresh NSTools per case, so no channel is kept from the case before.
    NSTools tools;
    tools.ChannelDownloadURL();
    EXPECT_EQ(tools.ChannelAddress(), c.channel);
    EXPECT_EQ(tools.strChannelAddress(), c.channel);
  }
  // Read-only: the databases are untouched and no journal appeared.
  EXPECT_EQ(Databases(), before);
  // The shell-text case would have made a file named pwned in the root had the id reached a shell.
  EXPECT_FALSE(zk::FileExists(root_.path() + "/pwned"));
}

TEST_F(NSToolsChannel, ABundlePathWithShellCharactersIsPassedAsItIs) {
  // Semicolon, quotes and $(id) in the path would split or expand if the path were put into a
  // shell command line.
  const std::string bundle = root_.path() + "/Apps; touch pwned/Zemvok's \"app\" $(id)";
  std::filesystem::create_directories(bundle + "/Contents/Resources");
  setenv("ZEMVOK_BUNDLE", bundle.c_str(), 1);
  // The main bundle is rebuilt so it takes its path from ZEMVOK_BUNDLE set above.
  NSBundle::resetMainBundle();
  if (!SetQuarantine(bundle, "0083;5f1e2a3b;Safari;" + std::string(kEvent)))
    GTEST_SKIP() << "the file system keeps no user attributes";
  NSTools tools;
  tools.ChannelDownloadURL();
  EXPECT_EQ(tools.ChannelAddress(), "https://dl.example.com/zemvok.dmg?channel=7\n");
  EXPECT_FALSE(zk::FileExists(root_.path() + "/pwned"));
  // Also checks the working directory, where a command run without a folder prefix would have made
  // the file.
  EXPECT_FALSE(zk::FileExists("pwned"));
}

TEST(NSToolsChannelIds, OnlyHexadecimalDigitsAndDashes) {
  struct Case {
    const char* id;
    bool accepted;
  } cases[] = {
      {"1A2B3C4D-AAAA-BBBB-CCCC-0123456789AB", true}, {"beef", true}, {"-", true}, {"", false},
      {"1A2B 3C4D", false}, {"x'", false}, {"12;34", false}, {"１２", false},
  };
  // Accepted ids are non-empty and use only ASCII hexadecimal digits in either case and dashes; a
  // lone dash passes, while spaces, quotes, semicolons and full-width digits fail.
  for (const auto& c : cases) EXPECT_EQ(zk::IsQuarantineEventId(c.id), c.accepted) << c.id;
}

}  // namespace
