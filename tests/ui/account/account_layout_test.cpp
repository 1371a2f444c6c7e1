// The account windows in every interface language: the international
// edition's strip, personal centre, login and registration, password reset
// and password change, and the domestic edition's login window (its three
// tabs) and profile window, each text whole inside its frame and none under
// another, none left in Chinese where the language is not. Pictures go to
// the shots folder.
#include <gtest/gtest.h>

#include <QString>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/account/account_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/account/BackPasswordWindow.h"
#include "ui/account/LoginWindowController.h"
#include "ui/account/ModifyInfoWindow.h"
#include "ui/account/ModifyPasswordWindow.h"
#include "ui/account/NSHeadView.h"
#include "ui/account/NSPersonalCenterView.h"
#include "ui/account/UIEnLoginWindowController.h"

namespace {

// SetUp returns early when the base fixture has skipped the test; otherwise it puts both edition
// switches on international.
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
    // Every shared window controller these tests may create is reset so the next test builds fresh
    // ones, and the login event delegate is cleared so no view from this test is left to receive
    // login events.
    for (auto reset : {&UIEnLoginWindowController::resetSharedInstance, &BackPasswordWindow::resetSharedInstance,
                       &ModifyPasswordWindow::resetSharedInstance, &LoginWindowController::resetSharedInstance,
                       &ModifyInfoWindow::resetSharedInstance})
      reset();
    Configuration::shareInstance()->setLoginEventDelegate(nullptr);
    AccountTest::TearDown();
  }
  // Login kind 1 with a fixed nickname and user name, so the logged-in layouts have text to fit.
  void LogIn(bool on) {
    auto c = Configuration::shareInstance();
    c->setIsLogin(on);
    c->setLoginType(1);
    c->setNickName(std::string("anna"));
    c->setUserName(std::string("anna@example.com"));
  }
  // A borderless window exactly the view's size holds the view; it is ordered front but not made
  // key.
  static std::shared_ptr<NSWindow> Host(const std::shared_ptr<NSView>& view) {
    auto w = NSWindow::windowWithContentRect_styleMask(view->frame(), NSWindowStyleMaskBorderless);
    w->contentView()->addSubview(view);
    w->orderFront(nullptr);
    return w;
  }
  // The first grab draws the window so that frames set while drawing are in place before the fit
  // check; the picture is saved as layout-<name>-<folder>.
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
  // The language index is also mapped to a folder name, which labels the checks and the pictures.
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);

    // The strip is checked logged out and the centre logged in, then the state goes back to logged
    // out for the login windows.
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
    // UpdateLanguage follows each Show so the page just shown carries the current language's texts
    // before it is checked.
    login->ShowLogin(nullptr);
    login->UpdateLanguage();
    Check(*login->window(), "login", folder);
    login->ShowRegistere(nullptr);
    login->UpdateLanguage();
    Check(*login->window(), "registration", folder);
    // Each window is ordered out after its check so the next one is checked on its own.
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

// A Chinese letter in a window shown in a language written without them.
void ExpectNoChinese(NSView& view, const std::string& where) {
  // A character counts as Chinese when its UTF-16 unit lies in 0x4E00–0x9FFF, the CJK Unified
  // Ideographs block.
  auto chinese = [](const std::string& text) {
    for (const QChar c : QString::fromStdString(text))
      if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
  };
  // Text fields are checked on both value and placeholder, buttons on their title only while
  // shown, and the recursion covers the whole view tree.
  if (auto* field = dynamic_cast<NSTextField*>(&view)) {
    EXPECT_FALSE(chinese(field->stringValue())) << where << ": \"" << field->stringValue() << "\"";
    EXPECT_FALSE(chinese(field->placeholderString())) << where << ": \"" << field->placeholderString() << "\"";
  }
  if (auto* button = dynamic_cast<NSButton*>(&view); button && !view.isHidden())
    EXPECT_FALSE(chinese(button->title())) << where << ": \"" << button->title() << "\"";
  for (const auto& sub : view.subviews()) ExpectNoChinese(*sub, where);
}

TEST_F(AccountLayout, TheDomesticLoginAndProfileWindowsSpeakEveryLanguage) {
  // Both edition switches go to domestic for this test.
  SetEdition(false);
  Configuration::shareInstance()->setInternational(false);
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);
    // In these folders Chinese letters are expected, so the no-Chinese check is skipped for them.
    const bool han = folder == "zh-Hans" || folder == "zh-HK" || folder == "ja";
    // These windows take their texts when they are made.
    LoginWindowController::resetSharedInstance();
    ModifyInfoWindow::resetSharedInstance();

    auto login = LoginWindowController::shareInstance();
    login->ShowLogin(nullptr);
    Check(*login->window(), "login-domestic", folder);
    if (!han) ExpectNoChinese(*login->window()->contentView(), folder + " login");
    // LoginRegisteredBt opens the registration tab; RegisteredLoginBt goes back, and LoginCodeBt
    // then opens the third, code-login tab.
    driver.Click(*driver.Find<NSButton>(*login, "LoginRegisteredBt"));
    Check(*login->window(), "registration-domestic", folder);
    // The title must be the current language's text for this key.
    EXPECT_EQ(login->window()->title(), LocalizedText("请填写注册用户信息"));
    if (!han) ExpectNoChinese(*login->window()->contentView(), folder + " registration");
    driver.Click(*driver.Find<NSButton>(*login, "RegisteredLoginBt"));
    driver.Click(*driver.Find<NSButton>(*login, "LoginCodeBt"));
    Check(*login->window(), "login-domestic-code", folder);
    if (!han) ExpectNoChinese(*login->window()->contentView(), folder + " code login");
    login->window()->orderOut(nullptr);

    // The profile window needs a login; the state goes back to logged out after it so the next
    // language starts as the last one did.
    LogIn(true);
    auto profile = ModifyInfoWindow::shareInstance();
    profile->Show(nullptr);
    Check(*profile->window(), "profile-domestic", folder);
    EXPECT_EQ(profile->window()->title(), LocalizedText("修改用户信息"));
    if (!han) ExpectNoChinese(*profile->window()->contentView(), folder + " profile");
    profile->window()->orderOut(nullptr);
    LogIn(false);
  }
}

}  // namespace
