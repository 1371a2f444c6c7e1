// The international edition's account windows in every interface language:
// the strip, the personal centre, login and registration, password reset
// and password change, each text whole inside its frame and none under
// another. Pictures go to the shots folder.
#include <gtest/gtest.h>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/account/account_testing.h"
#include "ui/account/BackPasswordWindow.h"
#include "ui/account/ModifyPasswordWindow.h"
#include "ui/account/NSHeadView.h"
#include "ui/account/NSPersonalCenterView.h"
#include "ui/account/UIEnLoginWindowController.h"

namespace {

class AccountLayout : public accounttest::AccountTest {
 protected:
  zktest::AppKitDriver driver;

  void SetUp() override {
    AccountTest::SetUp();
    if (IsSkipped()) return;
    SetEdition(true);
    Configuration::shareInstance()->setInternational(true);
  }
  void TearDown() override {
    for (auto reset : {&UIEnLoginWindowController::resetSharedInstance, &BackPasswordWindow::resetSharedInstance,
                       &ModifyPasswordWindow::resetSharedInstance})
      reset();
    Configuration::shareInstance()->setLoginEventDelegate(nullptr);
    AccountTest::TearDown();
  }
  void LogIn(bool on) {
    auto c = Configuration::shareInstance();
    c->setIsLogin(on);
    c->setLoginType(1);
    c->setNickName(std::string("anna"));
    c->setUserName(std::string("anna@example.com"));
  }
  static std::shared_ptr<NSWindow> Host(const std::shared_ptr<NSView>& view) {
    auto w = NSWindow::windowWithContentRect_styleMask(view->frame(), NSWindowStyleMaskBorderless);
    w->contentView()->addSubview(view);
    w->orderFront(nullptr);
    return w;
  }
  void Check(NSWindow& window, const std::string& name, const std::string& folder) {
    driver.Process();
    driver.Grab(window);
    zktest::ExpectLayoutFits(window, name + " in " + folder);
    zktest::AppKitDriver::SavePNG(driver.Grab(window), "layout-" + name + "-" + folder);
  }
};

TEST_F(AccountLayout, EveryAccountWindowFitsInEveryLanguage) {
  auto strip = NSHeadView::initWithFrame(NSMakeRect(0, 0, 240, 50));
  auto stripWindow = Host(strip);
  auto centre = NSPersonalCenterView::initWithFrame(NSMakeRect(0, 0, 320, 270));
  auto centreWindow = Host(centre);
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);

    LogIn(false);
    strip->UpdateLanguage();
    strip->LoginMessage();
    Check(*stripWindow, "account-strip", folder);
    LogIn(true);
    centre->UpdateLanguage();
    centre->RefreshInfo();
    Check(*centreWindow, "personal-centre", folder);
    LogIn(false);

    auto login = UIEnLoginWindowController::shareInstance();
    login->ShowLogin(nullptr);
    login->UpdateLanguage();
    Check(*login->window(), "login", folder);
    login->ShowRegistere(nullptr);
    login->UpdateLanguage();
    Check(*login->window(), "registration", folder);
    login->window()->orderOut(nullptr);

    auto reset = BackPasswordWindow::shareInstance();
    reset->showWindow(nullptr);
    reset->UpdateLanguage();
    Check(*reset->window(), "password-reset", folder);
    reset->window()->orderOut(nullptr);

    auto change = ModifyPasswordWindow::shareInstance();
    change->Show(nullptr);
    change->UpdateLanguage();
    Check(*change->window(), "password-change", folder);
    change->window()->orderOut(nullptr);
  }
  stripWindow->orderOut(nullptr);
  centreWindow->orderOut(nullptr);
}

}  // namespace
