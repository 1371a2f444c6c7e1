// The application menu: help opens the edition's help page, About shows
// the About window, quit (also Control+Q in any window) asks the home
// window's quit question; every title follows the language.
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/foundation/Files.h"
#include "shell/AppDelegate.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSWindowsAbout.h"

namespace {

class AppMenuTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
  std::string bin = root.path() + "/bin";
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  std::optional<std::string> savedBrowser =
      getenv("BROWSER") ? std::optional<std::string>(getenv("BROWSER")) : std::nullopt;

  void SetUp() override {
    // An xdg-open that writes the address it is given to a file.
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << bin << "/opened\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    // A browser is set, as on a desktop: the opener is handed the address.
    setenv("BROWSER", "browser", 1);
    root.SetEdition(0);
    NSLanguage::resetSharedInstance();
    NSImage::resetNamedImages();
    NSWindowsAbout::resetSharedInstance();
    delegate->UpdateLanguage();
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    if (savedBrowser) setenv("BROWSER", savedBrowser->c_str(), 1);
    else unsetenv("BROWSER");
    if (auto home = delegate->HomeWindow()) home->window()->orderOut(nullptr);
    NSWindowsAbout::resetSharedInstance();
    NSApp()->setMainMenu(nullptr);
  }
  std::string Opened() {
    std::string text;
    for (int i = 0; i < 30000 && text.empty(); ++i, usleep(10000)) text = zk::ReadWholeFile(bin + "/opened").value_or("");
    return text;
  }
};

TEST_F(AppMenuTest, TheItemsAreTheApplicationsMenuInTheCurrentLanguage) {
  auto menu = NSApp()->mainMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->numberOfItems(), 1);
  auto items = menu->itemAtIndex(0)->submenu();
  ASSERT_TRUE(items);
  std::vector<std::string> titles;
  for (const auto& i : items->itemArray()) titles.push_back(i->isSeparatorItem() ? "-" : i->title());
  EXPECT_EQ(titles, (std::vector<std::string>{LocalizedText("关于我们"), LocalizedText("使用帮助"), "-",
                                              LocalizedText("OutApp")}));
  EXPECT_EQ(delegate->OutApp()->keyEquivalent(), "q");
  // Another language: the same items, retitled.
  NSLanguage::shareInstance()->setLanguage(0);
  delegate->UpdateLanguage();
  EXPECT_EQ(delegate->HelpMenu()->title(), LocalizedText("使用帮助"));
  EXPECT_NE(delegate->HelpMenu()->title(), titles[1]);
}

TEST_F(AppMenuTest, HelpOpensTheHelpPageAndAboutTheAboutWindow) {
  EXPECT_TRUE(delegate->HelpMenu()->SendAction());
  EXPECT_EQ(Opened(), AppDelegate::HelpURL() + "\n");
  EXPECT_NE(AppDelegate::HelpURL().find("/help.html"), std::string::npos);

  EXPECT_TRUE(delegate->AboutMenu()->SendAction());
  driver.Process();
  auto about = NSWindowsAbout::shareInstance();
  ASSERT_TRUE(about->isWindowLoaded());
  EXPECT_TRUE(about->window()->isVisible());
}

TEST_F(AppMenuTest, QuitAndControlQAskTheHomeWindowsQuitQuestion) {
  delegate->OpenHomeWindow();
  driver.Process();
  auto home = delegate->HomeWindow();
  const std::string question = "alert:|" + LocalizedText("ExitApp");
  // The item, then the key in the home window: each asks; cancel stays.
  const std::function<void()> ways[] = {
      [&] { EXPECT_TRUE(delegate->OutApp()->SendAction()); },
      [&] { driver.Key(*home->window()->contentView(), Qt::Key_Q, Qt::ControlModifier); },
  };
  for (const auto& quit : ways) {
    const size_t before = driver.Shown().size();
    driver.AnswerAlert(NSAlertSecondButtonReturn);
    quit();
    driver.Process();
    ASSERT_EQ(driver.Shown().size(), before + 1);
    EXPECT_EQ(driver.Shown().back(), question);
    EXPECT_EQ(driver.UnusedAnswers(), 0u);
    EXPECT_TRUE(home->window()->isVisible());
  }
  // Q alone is no quit.
  const size_t before = driver.Shown().size();
  driver.Key(*home->window()->contentView(), Qt::Key_Q);
  driver.Process();
  EXPECT_EQ(driver.Shown().size(), before);
}

}  // namespace
