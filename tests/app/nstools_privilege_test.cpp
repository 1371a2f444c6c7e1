// The privilege probe and the relaunch through an enclosing launcher bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/NSTools.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// isSudoRunAt compares now with the stored Key_Root_nTime. If 0 to 1999 ms have passed, it answers
// true without writing anything. At 2000 ms or more, with no stored time, or with a stored time
// ahead of the clock, it probes. Probing writes the marker, stores now, and answers whether the
// write worked. For example, 2500 ms ago with no /usr/local folder probes and answers false.
TEST(NSToolsPrivilege, ProbeWritesTheMarkerOutsideTheTwoSecondWindow) {
  struct Case {
    const char* what;
    std::optional<int64_t> lastAgo;  // milliseconds before now of the stored probe
    bool markerFolder;               // /usr/local exists
    bool answer;
    bool probes;                     // the marker was written anew and the time stored
  } cases[] = {
      {"first probe", std::nullopt, true, true, true},
      {"marker cannot be written", std::nullopt, false, false, true},
      {"probe 1 s ago counts as passed", 1000, false, true, false},
      {"probe 1.999 s ago counts as passed", 1999, false, true, false},
      {"probe 2 s ago is old", 2000, true, true, true},
      {"probe 2.5 s ago, marker fails", 2500, false, false, true},
      {"stored time ahead of the clock", -60000, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::AppRoot root;
    // The stale marker text lets the test tell a fresh write ("root run") from an old file.
    if (c.markerFolder) {
      std::filesystem::create_directories(zk::paths::PrivilegeMarkerFolder());
      root.Write("usr/local/.Zemvok", "stale marker");
    }
    auto defaults = NSUserDefaults::standardUserDefaults();
    const int64_t now = 1796713848123;
    // Cases without lastAgo leave the key unset, which counts as never probed.
    if (c.lastAgo) defaults->setInteger_forKey(now - *c.lastAgo, "Key_Root_nTime");

    NSTools tools;
    EXPECT_EQ(tools.isSudoRunAt(now), c.answer);

    const int64_t stored = defaults->integerForKey("Key_Root_nTime");
    auto marker = zk::ReadWholeFile(zk::paths::PrivilegeMarker());
    // A probe stores now even when the marker write failed. The marker holds "root run" exactly
    // when the answer is true.
    if (c.probes) {
      EXPECT_EQ(stored, now);
      if (c.answer) EXPECT_EQ(marker, std::optional<std::string>("root run"));
      else EXPECT_FALSE(marker);
    } else {
      // Inside the window neither the stored time nor the marker folder is touched.
      EXPECT_EQ(stored, now - *c.lastAgo);
      EXPECT_FALSE(marker);
    }
  }
}

// The second call must come within two seconds of the first in real time. It then answers true
// from the stored time alone and writes no new marker.
TEST(NSToolsPrivilege, ARelaunchRightAfterAProbeDoesNotProbeAgain) {
  zktest::AppRoot root;
  std::filesystem::create_directories(zk::paths::PrivilegeMarkerFolder());
  NSTools first;
  ASSERT_TRUE(first.isSudoRun());
  ASSERT_TRUE(zk::paths::RemoveTreeInside(zk::paths::PrivilegeMarker(), zk::paths::PrivilegeMarkerFolder()));
  // Drops the in-memory defaults, so the stored time is read back from its persisted copy as a new
  // process would.
  NSUserDefaults::resetStandardUserDefaults();  // the relaunched process reads the file again
  NSTools relaunched;
  EXPECT_TRUE(relaunched.isSudoRun());
  EXPECT_FALSE(zk::FileExists(zk::paths::PrivilegeMarker()));
}

// Relaunches when inside a launcher; returns 3 when it goes on instead.
ZK_NSTOOLS_SCENARIO(rootrun) {
  // RootRun either starts the launcher and ends the process, or returns. Returning makes the child
  // exit 3.
  NSTools::shareInstance()->RootRun();
  return 3;
}

// Answers the relaunch question with the button in ZK_ANSWER and records it.
class AnsweringServices : public NSToolsServices {
 public:
  explicit AnsweringServices(std::optional<int64_t> answer) : answer_(answer) {}
  std::optional<int64_t> RunInformationalAlert(const std::string& messageText, const std::string& informativeText,
                                               const std::vector<std::string>& buttons) override {
    asked.push_back(messageText + "|" + informativeText);
    for (const auto& b : buttons) asked.back() += "|" + b;
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  std::optional<int64_t> answer_;
};

ZK_NSTOOLS_SCENARIO(titleroot) {
  auto tools = NSTools::shareInstance();
  // The button number comes from ZK_ANSWER. 1000 is taken as the first button.
  tools->setServices(std::make_shared<AnsweringServices>(std::atoll(std::getenv("ZK_ANSWER"))));
  tools->TitleRoot();
  return 3;
}

// The message text is empty, so each entry starts with "|". Language 1 and language 2 give the two
// listed questions with their buttons. Answer 1001, the second button, ends TitleRoot with nothing
// else done.
TEST(NSToolsPrivilege, TheRelaunchQuestionInTheUsersLanguage) {
  zktest::AppRoot root;
  struct Case {
    int64_t language;
    const char* asked;
  } cases[] = {
      {1, "|检测到您运行App无法读取磁盘权限，是否重启获取权限？|重启|取消"},
      {2, "|No permissions were detected to read the disk, would you like to restart the App?|Restart|Cancel"},
  };
  for (const auto& c : cases) {
    NSLanguage::shareInstance()->setLanguage(c.language);
    auto services = std::make_shared<AnsweringServices>(1001);
    NSTools tools;
    tools.setServices(services);
    tools.TitleRoot();  // "Cancel": nothing else happens
    EXPECT_EQ(services->asked, std::vector<std::string>{c.asked});
  }
  // With no services set, TitleRoot shows no alert and takes no action.
  NSTools unasked;  // no alert available: nothing is asked, nothing happens
  unasked.TitleRoot();
}

// One launcher setup and its expected outcome: the child's exit status and whether the launcher
// ran.
struct LauncherLayout {
  const char* what;
  const char* innerFolder;  // where Zemvok.app sits inside the launcher's Resources
  const char* displayName;  // nullptr: no Info.plist
  bool executable;
  int status;
  bool launched;
};

// RootRun relaunches only when the app sits in Resources/RecoveryApp of an enclosing bundle. That
// bundle's Info.plist display name must name an existing executable inside Contents/MacOS. The
// "../Resources/evil" name must not be followed out of MacOS even though a runnable script waits
// there. Every other layout makes RootRun return, giving status 3.
TEST(NSToolsPrivilege, RootRunStartsTheEnclosingLauncherAndExits) {
  const LauncherLayout cases[] = {
      {"inside a launcher", "RecoveryApp", "Launcher", true, 0, true},
      {"not inside RecoveryApp", "Other", "Launcher", true, 3, false},
      {"launcher without Info.plist", "RecoveryApp", nullptr, true, 3, false},
      {"name that leaves MacOS", "RecoveryApp", "../Resources/evil", true, 3, false},
      {"launcher executable missing", "RecoveryApp", "Launcher", false, 3, false},
  };
  // The script records its argument count, so "started 0" shows the launcher ran with no
  // arguments.
  const std::string script = "#!/bin/sh\necho \"started $#\" > \"$ZEMVOK_ROOT/launched\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::AppRoot root;
    const std::string contents = root.path() + "/Launcher.app/Contents";
    const std::string bundle = contents + "/Resources/" + c.innerFolder + "/Zemvok.app";
    root.Write("Launcher.app/Contents/Resources/" + std::string(c.innerFolder) +
                   "/Zemvok.app/Contents/Resources/Configuration.plist",
               zk::PlistToXml(zk::PlistValue::Dictionary()));
    if (c.displayName) {
      zk::PlistValue info = zk::PlistValue::Dictionary();
      info.set("CFBundleDisplayName", zk::PlistValue::String(c.displayName));
      root.Write("Launcher.app/Contents/Info.plist", zk::PlistToXml(info));
    }
    // Runnable scripts go both at the right place and at the escape target, so only the name check
    // can stop the escaping case.
    for (const char* program : {"MacOS/Launcher", "Resources/evil"}) {
      if (!c.executable) continue;
      root.Write("Launcher.app/Contents/" + std::string(program), script);
      chmod((contents + "/" + program).c_str(), 0755);
    }

    // Directly, and through the question answered with "Restart".
    auto result = zktest::RunScenario("rootrun", {{"ZEMVOK_BUNDLE", bundle}});
    ASSERT_TRUE(result.exitedWith(c.status)) << result.status << "\n" << result.standardError;
    if (c.launched) {
      // Waits for the launcher's line, clears it, then answers the question with 1000 (Restart).
      // That path must relaunch the same way and exit 0.
      ASSERT_TRUE(zktest::WaitForFileContaining(root.path() + "/launched", "\n"));
      std::filesystem::remove(root.path() + "/launched");
      auto asked = zktest::RunScenario("titleroot", {{"ZEMVOK_BUNDLE", bundle}, {"ZK_ANSWER", "1000"}});
      ASSERT_TRUE(asked.exitedWith(0)) << asked.standardError;
    }
    const std::string launchedFile = root.path() + "/launched";
    if (c.launched) {
      // The log line names the full launcher path, and the file written by the second run again
      // reads "started 0".
      EXPECT_NE(result.standardError.find("【日志】Root 运行[" + contents + "/MacOS/Launcher]"), std::string::npos)
          << result.standardError;
      EXPECT_EQ(zktest::WaitForFileContaining(launchedFile, "\n"), std::optional<std::string>("started 0\n"));
    } else {
      EXPECT_FALSE(zk::FileExists(launchedFile));
    }
  }
}

}  // namespace
