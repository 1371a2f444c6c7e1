/*
 * Lays out and updates the account strip. Build creates the service and login buttons;
 * initWithFrame then makes the view the login-event delegate, schedules a refresh and asks for
 * fresh user info. Every login or log-out reaches UpdateUserInfo, which posts Refresh to the main
 * queue. Refresh retitles the login button and places both buttons flush right by measured text
 * width; drawRect then lays them out again from the service button's left edge. A click on the
 * login button opens the personal centre when logged in, otherwise the login window of the current
 * edition.
 */
#include "ui/account/NSHeadView.h"

#include <cmath>

#include "account/AccountHosts.h"
#include "account/AccountState.h"
#include "app/NSLanguage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Format.h"
#include "platform/webkit/URLOpener.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "ui/account/LoginWindowController.h"
#include "ui/account/UIEnLoginWindowController.h"

using NSColorExternal::ColorHex;
using NSString_MyExtensions::WidthForString;

namespace {

// All four values are compared exactly, so any change, however small, counts as a move.
bool SameRect(const NSRect& a, const NSRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

// The leading space keeps a gap between the title and the image on its left.
std::string Titled(const std::string& text) { return zk::Format(" %@", text); }

void Style(NSButton& b, const std::string& title) {
  b.setImageScaling(NSImageScaleProportionallyDown);
  b.setTitle(title);
  b.setImagePosition(NSImageLeft);
  b.setAlignment(NSTextAlignmentLeft);
  b.setFont(NSFont::systemFontOfSize(13));
  ButtonTextColor::setTextColor(b, ColorHex("6aa1d4"));
}

}  // namespace

std::shared_ptr<NSHeadView> NSHeadView::initWithFrame(NSRect frame) {
  auto view = std::make_shared<NSHeadView>(frame);
  view->Build();
  // Delegation starts only after Build, so a login event always finds both buttons in place.
  Configuration::shareInstance()->setLoginEventDelegate(view);
  view->UpdateUserInfo();
  AccountState::RefreshUserInfo(nullptr);
  return view;
}

NSHeadView::NSHeadView(NSRect frame) : NSView(frame) {}

void NSHeadView::Build() {
  const double W = frame().size.width, H = frame().size.height;
  // Buttons are centred vertically: with H = 50, a 35-point button sits at y = 7.5.
  ServiceBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(5, (H - 35) / 2, 80, 35), NSImage::imageNamed("ServiceBt"));
  Style(*ServiceBt_, Titled(LocalizedText("客服")));
  ServiceBt_->setTarget(shared_from_this());
  ServiceBt_->setAction(ZK_SEL(NSHeadView, ServiceBtEvent));
  const double x0 = 5 + 80 + 5;
  LoginBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(x0, (H - 35) / 2, W - x0, 35),
                                                NSImage::imageNamed("NoLoginIcon"));
  Style(*LoginBt_, Titled(LocalizedText("LoginBt")));
  LoginBt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  LoginBt_->setTarget(shared_from_this());
  LoginBt_->setAction(ZK_SEL(NSHeadView, LoginBtEvent));
  addSubview(ServiceBt_);
  addSubview(LoginBt_);
}

// Login kinds without their own icon, including 1 and any unknown value, fall back to the
// logged-out icon.
const char* NSHeadView::IconFor(int64_t loginType) {
  switch (loginType) {
    case 2: return "PhoneLoginIcon";
    case 3: return "WXLoginIcon";
    case 4: return "QQLoginIcon";
    case 5: return "FacebookLoginIcon";
    case 6: return "TwitterLoginIcon";
    case 7: return "GoogleLoginIcon";
    default: return "NoLoginIcon";
  }
}

void NSHeadView::LoginBtEvent(NSObject*) {
  auto config = Configuration::shareInstance();
  if (config->isLogin()) {
    // The personal-centre handler is optional; if none is set, a click while logged in does
    // nothing.
    if (handlerPersonalCenter) handlerPersonalCenter();
    return;
  }
  if (config->International())
    UIEnLoginWindowController::shareInstance()->Show(this);
  else
    LoginWindowController::shareInstance()->ShowLogin(this);
}

void NSHeadView::ServiceBtEvent(NSObject*) {
  if (NSLanguage::shareInstance()->International() != 0)
    URLOpener::openURL(LocalizedText("ServiceURL"));
  else
    URLOpener::openURL(zk::Format("https://%@/help.html", std::string(account_hosts::kDomesticSite)));
}

void NSHeadView::UpdateUserInfo() {
  std::weak_ptr<NSHeadView> weak = std::static_pointer_cast<NSHeadView>(shared_from_this());
  // The weak capture drops the refresh if the view is gone before the main queue runs it.
  DispatchQueue::Main()->async([weak] {
    if (auto self = weak.lock()) self->Refresh();
  });
}

void NSHeadView::Refresh() {
  auto config = Configuration::shareInstance();
  if (config->isLogin()) {
    const std::string nick = config->NickName().value_or("");
    LoginBt_->setTitle(Titled(nick));
    LoginBt_->setToolTip(nick);
    LoginBt_->setImage(NSImage::imageNamed(IconFor(config->LoginType())));
  } else {
    LoginBt_->setImage(NSImage::imageNamed("NoLoginIcon"));
    LoginBt_->setTitle(Titled(LocalizedText("LoginBt")));
    LoginBt_->setToolTip(LocalizedText("LoginBt"));
  }
  ButtonTextColor::setTextColor(*LoginBt_, ColorHex("6aa1d4"));
  const double W = frame().size.width, H = frame().size.height;
  // Widths come from the titles measured at 13 points plus room for the image: 45 for the service
  // button and 35 for the login button. The login width is capped so both buttons fit with a
  // 5-point gap. Example: with W = 300 and a 40-point service title, S = 85; a login title 400
  // wide is cut to trunc(300 − 90) = 210.
  const double S = std::trunc(WidthForString(ServiceBt_->title(), 13) + 45);
  const double L = std::min<double>(std::trunc(WidthForString(LoginBt_->title(), 13) + 35.0), std::trunc(W - (S + 5)));
  const double lh = LoginBt_->frame().size.height, sh = ServiceBt_->frame().size.height;
  // The login button sits flush right, and the service button sits directly to its left.
  LoginBt_->setFrame(NSMakeRect(W - L, (H - lh) / 2, L, lh));
  ServiceBt_->setFrame(NSMakeRect(W - L - S, (H - sh) / 2, S, sh));
  setNeedsDisplay(true);
}

void NSHeadView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const double W = frame().size.width, H = frame().size.height;
  const NSRect s = ServiceBt_->frame();
  const NSRect service = NSMakeRect(s.origin.x, (H - s.size.height) / 2, s.size.width, s.size.height);
  // The login button starts 5 points right of the service button and stretches to the view's right
  // edge; both buttons are re-centred vertically.
  const double x = service.origin.x + service.size.width + 5;
  const NSRect login = NSMakeRect(x, (H - LoginBt_->frame().size.height) / 2, W - x, LoginBt_->frame().size.height);
  // Only real moves: a move asks for another drawing.
  if (!SameRect(service, s)) ServiceBt_->setFrame(service);
  if (!SameRect(login, LoginBt_->frame())) LoginBt_->setFrame(login);
}

void NSHeadView::UpdateLanguage() {
  ServiceBt_->setTitle(Titled(LocalizedText("客服")));
  ButtonTextColor::setTextColor(*ServiceBt_, ColorHex("6aa1d4"));
  // The refresh is re-run so the login button's title and the widths follow the new language.
  UpdateUserInfo();
}
