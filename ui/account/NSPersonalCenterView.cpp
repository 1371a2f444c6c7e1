/*
 * Builds the personal-centre panel and lays out its action strip. Build creates a background image
 * and a white rounded panel holding the heading and a log-out icon. Below them sits a grey strip
 * with four text buttons and two separator lines, all aimed at this view. RefreshInfo hides
 * everything, then shows and positions buttons for one of three cases chosen by edition and login
 * kind. Each action hides the panel after running, and UpdateLanguage retitles the buttons and any
 * password window already built.
 */
#include "ui/account/NSPersonalCenterView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cmath>

#include "account/AccountState.h"
#include "app/Configuration.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSProgressHUD.h"
#include "ui/account/ModifyInfoWindow.h"
#include "ui/account/ModifyPasswordWindow.h"

using NSColorExternal::ColorHex;

std::shared_ptr<NSPersonalCenterView> NSPersonalCenterView::initWithFrame(NSRect frame) {
  auto view = std::make_shared<NSPersonalCenterView>(frame);
  view->Build();
  return view;
}

NSPersonalCenterView::NSPersonalCenterView(NSRect frame) : NSView(frame) {}

void NSPersonalCenterView::Build() {
  using C = NSPersonalCenterView;
  const double W = frame().size.width, H = frame().size.height;
  BackgroundImage_ = std::make_shared<NSImageView>(NSMakeRect(0, 0, W, H));
  BackgroundImage_->setImage(NSImage::imageNamed("PersonalCenterBackground"));
  BackgroundImage_->setImageScaling(NSImageScaleAxesIndependently);
  addSubview(BackgroundImage_);
  // The panel is inset 12 points at the left, right and bottom and 21 at the top (H − 33 tall),
  // leaving a border of the background image.
  ContentView_ = std::make_shared<NSViewColor>(NSMakeRect(12, 12, W - 24, H - 33));
  ContentView_->setBackgroundColor(NSColor::whiteColor());
  ContentView_->setCornerRadius(3);
  addSubview(ContentView_);
  const double cw = W - 24, ch = H - 33;
  TitleText_ = std::make_shared<NSTextField>(NSMakeRect(15, ch - 33, cw - 20, 18));
  TitleText_->setEditable(false);
  TitleText_->setBordered(false);
  TitleText_->setBezeled(false);
  TitleText_->setDrawsBackground(false);
  TitleText_->setFont(NSFont::systemFontOfSize(13));
  TitleText_->setStringValue(LocalizedText("个人中心"));
  ContentView_->addSubview(TitleText_);
  // The 30-point icon sits in the panel's top-right corner, 10 points in from the right and top
  // edges.
  OutLoginBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(cw - 40, ch - 40, 30, 30), NSImage::imageNamed("OutLoginBt"));
  OutLoginBt_->setTarget(shared_from_this());
  OutLoginBt_->setAction(ZK_SEL(C, OutLoginEvent));
  ContentView_->addSubview(OutLoginBt_);
  DownView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, cw, 35));
  DownView_->setBackgroundColor(NSColor::colorWithSRGBRed_green_blue_alpha(245 / 255.0, 245 / 255.0, 245 / 255.0, 1));
  DownView_->setCornerRadius(3);
  ContentView_->addSubview(DownView_);
  // Each strip button starts as a transparent 100×35 button; RefreshInfo later gives it its real
  // frame.
  auto strip = [&](const char* title, SEL action) {
    auto b = ButtonTextColor::CreateColor_Color_Radius(NSMakeRect(0, 0, 100, 35),
                                                       NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 0), 0);
    b->setTitle(LocalizedText(title));
    b->setFont(NSFont::systemFontOfSize(12));
    b->setLineBreakMode(NSLineBreakByTruncatingMiddle);
    b->setTarget(shared_from_this());
    b->setAction(std::move(action));
    DownView_->addSubview(b);
    return b;
  };
  CopyIDBt_ = strip("复制ID", ZK_SEL(C, CopyIDBtEvnet));
  OutLogin2Bt_ = strip("退出登录", ZK_SEL(C, OutLoginEvent));
  ModifyInfoBt_ = strip("修改信息", ZK_SEL(C, ModifyInfoBtEvent));
  ModifyPasswordBt_ = strip("修改密码", ZK_SEL(C, ModifyPasswordBtEvent));
  auto line = [&] {
    // Each line is 1 point wide and 15 tall and starts 10 points up, so it fills the middle of the
    // 35-point strip.
    auto l = std::make_shared<NSViewColor>(NSMakeRect(0, 10, 1, 35 - 20));
    l->setBackgroundColor(ColorHex("0889fa"));
    DownView_->addSubview(l);
    return l;
  };
  Line1_ = line();
  Line2_ = line();
  UpdateLanguage();
}

void NSPersonalCenterView::RefreshInfo() {
  // The strip is hidden first, so a logged-out state shows no actions; the early return leaves it
  // hidden.
  DownView_->setHidden(true);
  auto config = Configuration::shareInstance();
  if (!config->isLogin()) return;
  DownView_->setHidden(false);
  // Everything is hidden, and each case below re-shows only what it uses, so controls from an
  // earlier layout never linger.
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{OutLoginBt_, CopyIDBt_, OutLogin2Bt_, ModifyInfoBt_,
                                                               ModifyPasswordBt_, Line1_, Line2_})
    v->setHidden(true);
  const bool international = config->International();
  const int64_t kind = config->LoginType();
  CopyIDBt_->setHidden(false);
  const double W = DownView_->frame().size.width, h = DownView_->frame().size.height;
  auto place = [h](NSButton& b, double x, double width) { b.setFrame(NSMakeRect(x, 0, width, h)); };
  auto right = [](const NSView& v) { return v.frame().origin.x + v.frame().size.width; };
  auto moveLine = [](NSView& l, double x) { l.setFrameOrigin(NSMakePoint(x, l.frame().origin.y)); };
  // Domestic account login (kind 1): copy ID, edit profile and change password take three equal
  // thirds, and the top icon serves as log-out. Example: with W = 300, w = 100, the buttons sit at
  // x = 0, 100 and 200, and the lines at 99 and 199.
  if (!international && kind == 1) {
    for (auto v : std::initializer_list<std::shared_ptr<NSView>>{OutLoginBt_, ModifyInfoBt_, ModifyPasswordBt_, Line1_,
                                                                 Line2_})
      v->setHidden(false);
    const double w = std::trunc(W / 3);
    place(*CopyIDBt_, 0, w);
    moveLine(*Line1_, right(*CopyIDBt_) - Line1_->frame().size.width);
    place(*ModifyInfoBt_, w, w);
    moveLine(*Line2_, right(*ModifyInfoBt_) - Line2_->frame().size.width);
    place(*ModifyPasswordBt_, 2 * w, w);
  } else if (international && kind == 1) {
    for (auto v : std::initializer_list<std::shared_ptr<NSView>>{ModifyPasswordBt_, OutLogin2Bt_, Line1_, Line2_})
      v->setHidden(false);
    const double w = std::trunc(W / 3 - 15);
    place(*CopyIDBt_, 0, w);
    moveLine(*Line1_, right(*CopyIDBt_) - Line1_->frame().size.width);
    place(*OutLogin2Bt_, W - w, w);
    moveLine(*Line2_, OutLogin2Bt_->frame().origin.x - (Line2_->frame().size.width + 1));
    place(*ModifyPasswordBt_, right(*Line1_) + 4, Line2_->frame().origin.x - (right(*Line1_) + 8));
  } else {
    OutLogin2Bt_->setHidden(false);
    Line1_->setHidden(false);
    const double w = std::trunc(W / 2);
    place(*CopyIDBt_, 0, w);
    moveLine(*Line1_, right(*CopyIDBt_) - Line1_->frame().size.width);
    place(*OutLogin2Bt_, w, w);
  }
}

void NSPersonalCenterView::CopyIDBtEvnet(NSObject*) {
  // The hint shows even when no clipboard is available; in that case nothing is copied.
  NSProgressHUD::ShowInfo_Window(LocalizedText("复制成功"), nullptr);
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(QString::fromStdString(Configuration::shareInstance()->UserName().value_or("")));
  }
  // Like the other actions, copying hides the panel afterwards.
  setHidden(true);
}

void NSPersonalCenterView::ModifyInfoBtEvent(NSObject*) {
  ModifyInfoWindow::shareInstance()->Show(this);
  setHidden(true);
}

void NSPersonalCenterView::ModifyPasswordBtEvent(NSObject*) {
  ModifyPasswordWindow::shareInstance()->Show(this);
  setHidden(true);
}

void NSPersonalCenterView::OutLoginEvent(NSObject*) {
  AccountState::OutLogin();
  setHidden(true);
}

void NSPersonalCenterView::UpdateLanguage() {
  TitleText_->setStringValue(LocalizedText("个人中心"));
  for (auto [button, key] : {std::pair{CopyIDBt_, "复制ID"}, {ModifyInfoBt_, "修改信息"},
                             {ModifyPasswordBt_, "修改密码"}, {OutLogin2Bt_, "退出登录"}}) {
    button->setTitle(LocalizedText(key));
    button->setToolTip(LocalizedText(key));
  }
  for (auto button : {CopyIDBt_, ModifyInfoBt_, ModifyPasswordBt_, OutLogin2Bt_})
    ButtonTextColor::setTextColor(*button, ColorHex("0889fa"));
  // isShared is checked first, so a language change does not create a password window that was
  // never opened.
  if (ModifyPasswordWindow::isShared() && ModifyPasswordWindow::shareInstance()->isWindowLoaded())
    ModifyPasswordWindow::shareInstance()->UpdateLanguage();
}
