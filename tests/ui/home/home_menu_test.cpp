// The home window's menu strip: its frame by edition, the language switch
// re-localising the home window, the check marks, and the entries that
// open pages or windows.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/NSLanguage.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/foundation/Files.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSWindowsAbout.h"
#include "ui/settings/NSSetWindow.h"
#include "app/NSTools.h"

namespace {

class HomeMenuTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<NSHomeWindowController> home;

  void Open(int64_t edition, int64_t language) {
    root.SetEdition(edition);
    NSLanguage::resetSharedInstance();
    auto l = NSLanguage::shareInstance();
    if (edition) l->setLanguage(language);
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    NSWindowsAbout::resetSharedInstance();
    std::ofstream(root.path() + "/disks.json") << "[]";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    driver.Process();
  }
  void TearDown() override {
    NSDiskManager::resetSharedInstance();
    NSWindowsAbout::resetSharedInstance();
    DAUseDefaultDiskSources();
  }
};

TEST_F(HomeMenuTest, TheStripFollowsTheEditionAndDomesticHidesLanguages) {
  Open(0, 1);
  EXPECT_EQ(home->MenuView()->frame(), NSMakeRect(1000 - 50, 0, 50, 45));
  EXPECT_TRUE(home->MenuView()->MenuItemLanguage()->isHidden());
  // About from the menu; afterwards no entry keeps a check mark.
  home->MenuView()->Item(7)->SendAction();
  driver.Process();
  EXPECT_TRUE(NSWindowsAbout::shareInstance()->window()->isVisible());
  for (auto& item : home->MenuView()->PopUpBt()->itemArray()) EXPECT_EQ(item->state(), NSControlStateValueOff);
  EXPECT_EQ(NSHomeWindowMenuView::PrivacyURL(), "http://www.zemvok.cn/pdf/tos.html");
}

TEST_F(HomeMenuTest, ChoosingALanguageRelocalisesTheHomeWindow) {
  Open(1, 1);
  auto menu = home->MenuView();
  EXPECT_EQ(menu->frame(), NSMakeRect(1000 - 100, 0, 100, 45));
  EXPECT_FALSE(menu->MenuItemLanguage()->isHidden());
  EXPECT_EQ(home->NextBt()->title(), "下一步");
  EXPECT_EQ(menu->LanguageItem(1)->state(), NSControlStateValueOn);

  int calls = 0;
  auto handler = menu->handlerUpdateLanguage;
  menu->handlerUpdateLanguage = [&] {
    ++calls;
    handler();
  };
  menu->LanguageItem(1)->SendAction();  // already active: nothing
  EXPECT_EQ(calls, 0);
  menu->LanguageItem(0)->SendAction();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(NSLanguage::shareInstance()->Language(), 0);
  EXPECT_EQ(home->NextBt()->title(), "Next");
  EXPECT_EQ(menu->Item(0)->title(), "Help");
  EXPECT_EQ(menu->LanguageItem(0)->state(), NSControlStateValueOn);
  EXPECT_EQ(menu->LanguageItem(1)->state(), NSControlStateValueOff);

  // Following the system stores 10001 and moves the mark there.
  menu->LanguageItem(NSLanguage::kFollowSystem)->SendAction();
  EXPECT_EQ(NSLanguage::shareInstance()->Language(), NSLanguage::kFollowSystem);
  EXPECT_EQ(menu->LanguageItem(NSLanguage::kFollowSystem)->state(), NSControlStateValueOn);
  EXPECT_EQ(menu->LanguageItem(0)->state(), NSControlStateValueOff);
  driver.SavePNG(driver.Grab(*home->window()), "home_menu_strip_en");
}

// Each language is offered under its own name, spelt as its speakers spell it.
TEST_F(HomeMenuTest, EachLanguageIsListedUnderItsOwnName) {
  Open(1, 0);
  const std::pair<int64_t, const char*> names[] = {
      {0, "English"},  {1, "简体中文"},  {2, "繁體中文"},  {3, "日本語"},   {4, "한국어"},    {5, "Deutsch"},
      {6, "Русский"}, {7, "العربية"}, {8, "Português"}, {9, "Español"}, {10, "Français"}, {11, "Bahasa Indonesia"}};
  for (const auto& [index, name] : names) EXPECT_EQ(home->MenuView()->LanguageItem(index)->title(), name) << index;
  EXPECT_EQ(home->MenuView()->LanguageItem(NSLanguage::kFollowSystem)->title(), "Follow the system");
}

// Each entry of the strip does what it says: help and privacy pages and the
// log folder open in the desktop's opener, settings shows its window.
TEST_F(HomeMenuTest, EachEntryOpensItsPageFolderOrWindow) {
  const std::string bin = root.path() + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << bin << "/opened\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  // A browser that takes web addresses, as its desktop entry says.
  const std::string data = root.path() + "/share";
  std::filesystem::create_directories(data + "/applications");
  std::ofstream(data + "/applications/browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %u\n"
         "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_DATA_DIRS", (root.path() + "/none").c_str(), 1);
  Open(0, 1);
  NSSetWindow::resetSharedInstance();
  NSTools::shareInstance()->SetLogFilePath();
  ASSERT_TRUE(NSTools::shareInstance()->LogFilePath());

  const struct {
    int item;
    std::string opened;  // empty: a window instead
  } entries[] = {
      {0, NSHomeWindowMenuView::TutorialURL()},
      {1, ""},
      {2, *NSTools::shareInstance()->LogFilePath()},
      {5, NSHomeWindowMenuView::PrivacyURL()},
  };
  std::string expected;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.item);
    EXPECT_TRUE(home->MenuView()->Item(e.item)->SendAction());
    driver.Process();
    if (e.opened.empty()) {
      auto settings = NSSetWindow::shareInstance();
      ASSERT_TRUE(settings->isWindowLoaded());
      EXPECT_TRUE(settings->window()->isVisible());
      continue;
    }
    expected += e.opened + "\n";
    std::string text;
    for (int i = 0; i < 30000 && text.size() < expected.size(); ++i, usleep(10000))
      text = zk::ReadWholeFile(bin + "/opened").value_or("");
    EXPECT_EQ(text, expected);
  }
  setenv("PATH", path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  NSSetWindow::resetSharedInstance();
}

// With no opener on the machine, or one that finds nothing for the
// address, a sheet says so and shows the address, which it can copy.
TEST_F(HomeMenuTest, ALinkNothingCanOpenIsShownInASheetToCopy) {
  const std::string bin = root.path() + "/bin";
  std::filesystem::create_directories(bin);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  Open(0, 1);
  for (const bool haveOpener : {false, true}) {
    SCOPED_TRACE(haveOpener);
    if (haveOpener) {
      std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 3\n";  // as xdg-open without any browser
      ::chmod((bin + "/xdg-open").c_str(), 0755);
    }
    setenv("PATH", bin.c_str(), 1);
    std::string shown;
    driver.AnswerAlert([&](NSAlert& alert) {
      shown = alert.messageText() + "|" + alert.informativeText();
      return NSAlertSecondButtonReturn;  // copy the address
    });
    EXPECT_TRUE(home->MenuView()->Item(5)->SendAction());
    for (int i = 0; i < 30000 && shown.empty(); ++i, usleep(10000)) driver.Process();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(shown, LocalizedText("无法打开链接") + "|" + NSHomeWindowMenuView::PrivacyURL());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), NSHomeWindowMenuView::PrivacyURL());
    QGuiApplication::clipboard()->clear();
  }
  driver.SavePNG(driver.Grab(*home->window()), "home_link_sheet");
}

// The machine's own xdg-open with no browser and no program for web
// addresses: the sheet comes with the click, not once the opener has
// searched in vain; Escape dismisses it.
TEST_F(HomeMenuTest, ALinkNoBrowserCanOpenIsSaidAtOnceAndEscapeDismissesIt) {
  // Every program of the system's folders but the browsers xdg-open tries.
  const std::string bin = root.path() + "/bin";
  std::filesystem::create_directories(bin);
  const std::set<std::string> browsers = {"x-www-browser", "firefox", "iceweasel", "seamonkey", "mozilla",
                                          "epiphany", "konqueror", "chromium", "chromium-browser", "google-chrome",
                                          "www-browser", "links2", "elinks", "links", "lynx", "w3m"};
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (browsers.count(name)) continue;
      std::error_code ignored;
      std::filesystem::create_symlink(e.path(), bin + "/" + name, ignored);
    }
  }
  ASSERT_TRUE(std::filesystem::exists(bin + "/xdg-open")) << "the machine's xdg-open";
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  const char* browser = getenv("BROWSER");
  const std::string savedBrowser = browser ? browser : "";
  unsetenv("BROWSER");
  setenv("XDG_DATA_HOME", (root.path() + "/share").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root.path() + "/none").c_str(), 1);
  Open(0, 1);
  setenv("PATH", bin.c_str(), 1);
  driver.AnswerAlertWithKey(Qt::Key_Escape);
  EXPECT_TRUE(home->MenuView()->Item(5)->SendAction());
  const auto shown = driver.Shown();
  setenv("PATH", path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  if (!savedBrowser.empty()) setenv("BROWSER", savedBrowser.c_str(), 1);
  ASSERT_EQ(shown.size(), 1u) << "nothing said at the click";
  EXPECT_EQ(shown[0], "alert:" + LocalizedText("无法打开链接") + "|" + NSHomeWindowMenuView::PrivacyURL());
  EXPECT_TRUE(home->window()->hasAttachedSheet());
  driver.Process();  // Escape, in the sheet
  EXPECT_FALSE(home->window()->hasAttachedSheet()) << "Escape left the message up";
  EXPECT_EQ(driver.UnusedAnswers(), 0u);
}

}  // namespace
