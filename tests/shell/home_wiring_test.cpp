// The home window with the parts the application hands it: the account
// strip left of the menu strip, the personal centre above everything and
// hidden by clicks elsewhere, the update and feedback windows opened from
// the menu, and the windows of other parts re-localised with the home
// window. Every host goes to a recorder on 127.0.0.1 through the root's
// host map.
#include <gtest/gtest.h>

#include <fstream>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "shell/HomeWiring.h"
#include "tests/app/app_testing.h"
#include "tests/online/helpers/RecorderServer.h"
#include "toolkit/LocalizedText.h"
#include "ui/account/NSHeadView.h"
#include "ui/account/UIEnLoginWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerNewFeedback.h"

namespace {

using nettest::RecorderServer;
using nettest::ScriptedReply;

class HomeWiringTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  RecorderServer server;
  std::shared_ptr<NSHomeWindowController> home;
  int afterLanguage = 0;

  void Open(int64_t edition, bool loggedIn) {
    ASSERT_TRUE(server.ok());
    server.SetDefault(ScriptedReply::Text("{}"));
    std::string hosts;
    for (const char* host : {"stat.zemvok.com", "stat.zemvok.cn", "tj.zemvok.cn", "update.zemvok.com",
                             "update.zemvok.cn", "www.zemvok.com", "www.zemvok.cn"}) {
      for (int port : {80, 443}) {
        if (!hosts.empty()) hosts += ", ";
        hosts += "\"" + std::string(host) + ":" + std::to_string(port) + "\": " + std::to_string(server.port());
      }
    }
    root.Write("net-hosts.json", "{\"hosts\": {" + hosts + "}}");
    root.SetEdition(edition);
    NSLanguage::resetSharedInstance();
    Configuration::resetSharedInstance();
    if (edition) NSLanguage::shareInstance()->setLanguage(1);
    auto config = Configuration::shareInstance();
    config->setInternational(edition != 0);
    config->setIsLogin(loggedIn);
    config->setLoginType(loggedIn ? 1 : 0);
    config->setNickName(std::string(loggedIn ? "zhang" : ""));
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    std::ofstream(root.path() + "/disks.json") << "[]";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    HomeWiring::Install([this] { ++afterLanguage; });
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    driver.Process();
  }
  void TearDown() override {
    if (home && home->isWindowLoaded()) home->window()->orderOut(nullptr);
    NSHomeWindowController::SetAccountAreaMaker(nullptr);
    NSHomeWindowController::SetLanguageListener(nullptr);
    NSHomeWindowMenuView::SetShowUpdate(nullptr);
    NSHomeWindowMenuView::SetShowFeedback(nullptr);
    UIEnLoginWindowController::resetSharedInstance();
    NSWindowControllerCheckUpdateApp::resetSharedInstance();
    NSWindowControllerNewFeedback::resetSharedInstance();
    Configuration::shareInstance()->setLoginEventDelegate(nullptr);
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
  }
  std::shared_ptr<NSHeadView> Strip() { return std::dynamic_pointer_cast<NSHeadView>(home->HeadView()); }
};

TEST_F(HomeWiringTest, TheAccountStripSitsLeftOfTheMenuAndTheCentreAboveEverything) {
  for (int64_t edition : {0, 1}) {
    SCOPED_TRACE(edition);
    Open(edition, true);
    auto strip = Strip();
    ASSERT_TRUE(strip);
    const double menuW = edition ? 100 : 50;
    EXPECT_EQ(strip->superview().get(), home->NavView().get());
    EXPECT_EQ(strip->frame(), NSMakeRect(1000 - menuW - 240, 0, 240, 45));
    EXPECT_FALSE(strip->isHidden());
    auto centre = home->PersonalCenterView();
    ASSERT_TRUE(centre);
    EXPECT_EQ(home->window()->contentView()->subviews().back().get(), centre.get());
    // Showing the window lays it out once: the centre's top edge 15 above
    // the strip's bottom, its right edge 50 from the window's.
    EXPECT_EQ(centre->frame(), NSMakeRect(1000 - 370, 680 - 45 - 270 + 15, 320, 270));
    EXPECT_TRUE(centre->isHidden());
    // The strip follows the menu on a resize, the centre the right edge.
    home->window()->setContentSize(NSMakeSize(1200, 700));
    driver.Process();
    EXPECT_EQ(strip->frame(), NSMakeRect(1200 - menuW - 240, 0, 240, 45));
    EXPECT_EQ(centre->frame(), NSMakeRect(1200 - 370, 700 - 45 - 270 + 15, 320, 270));
    TearDown();
  }
}

TEST_F(HomeWiringTest, TheLoginButtonTogglesTheCentreAndClicksElsewhereHideIt) {
  Open(0, true);
  auto centre = home->PersonalCenterView();
  auto login = Strip()->LoginBt();
  driver.Click(*login);
  EXPECT_FALSE(centre->isHidden());
  driver.Click(*login);
  EXPECT_TRUE(centre->isHidden());

  // A click on the window background, on the navigation strip, Next on the
  // disk page: each hides the shown centre.
  auto content = home->window()->contentView();
  const struct {
    const char* where;
    std::function<void()> click;
  } hiders[] = {
      {"background", [&] { driver.Click(*content, NSMakePoint(4, 300)); }},
      {"navigation strip", [&] { driver.Click(*home->NavView(), NSMakePoint(100, 20)); }},
      {"next", [&] {
         driver.AnswerAlert(NSAlertFirstButtonReturn);  // no disk chosen yet
         driver.Click(*home->NextBt());
       }},
  };
  for (const auto& h : hiders) {
    SCOPED_TRACE(h.where);
    driver.Click(*login);
    ASSERT_FALSE(centre->isHidden());
    h.click();
    driver.Process();
    EXPECT_TRUE(centre->isHidden());
  }
  // A click inside the shown centre keeps it.
  driver.Click(*login);
  driver.Click(*centre, NSMakePoint(160, 150));
  EXPECT_FALSE(centre->isHidden());
}

TEST_F(HomeWiringTest, TheMenuOpensTheUpdateAndFeedbackWindows) {
  Open(0, false);
  auto menu = home->MenuView();
  menu->Item(4)->SendAction();
  driver.Process();
  auto update = NSWindowControllerCheckUpdateApp::shareInstance();
  ASSERT_TRUE(update->isWindowLoaded());
  EXPECT_TRUE(update->window()->isVisible());
  menu->Item(6)->SendAction();
  driver.Process();
  auto feedback = NSWindowControllerNewFeedback::shareInstance();
  ASSERT_TRUE(feedback->isWindowLoaded());
  EXPECT_TRUE(feedback->window()->isVisible());
}

TEST_F(HomeWiringTest, ALanguageChangeRelocalisesTheLoadedLoginWindowAndTheStrip) {
  Open(1, false);
  auto login = UIEnLoginWindowController::shareInstance();
  login->Show(nullptr);
  driver.Process();
  const std::string before = login->window()->title();
  const std::string serviceBefore = Strip()->ServiceBt()->title();
  const int refreshes = afterLanguage;
  home->MenuView()->LanguageItem(0)->SendAction();
  driver.Process();
  EXPECT_EQ(afterLanguage, refreshes + 1);
  EXPECT_EQ(login->window()->title(), LocalizedText("登录"));
  EXPECT_NE(login->window()->title(), before);
  EXPECT_NE(Strip()->ServiceBt()->title(), serviceBefore);
}

}  // namespace
