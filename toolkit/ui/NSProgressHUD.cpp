/*
 * Builds a HUD over a window: a dimming overlay the size of the window, a light rounded box
 * centred in it, and inside the box a spinner and a centred 17-point label. initWindow must run
 * first, since Show, ShowMessage and Hidden use the views it creates. Show and ShowMessage fit the
 * box to the measured text, then add the overlay to the window. Alerts come from one helper and
 * run application-modal or as sheets.
 */
#include "toolkit/ui/NSProgressHUD.h"

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

void NSProgressHUDView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  if (!backgroundColor_) return;
  backgroundColor_->set();
  // The copy operation replaces pixels with the translucent colour instead of blending over them.
  NSRectFillUsingOperation(bounds(), NSCompositingOperationCopy);
}

void NSProgressHUD::initWindow(const std::shared_ptr<NSWindow>& window) {
  // A null window falls back to the key window. If that is null too, the overlay is zero-sized and
  // Present adds it nowhere.
  Window_ = window ? window : NSApp()->keyWindow();
  const NSSize size = Window_ ? Window_->frame().size : NSSize{};
  MainView_ = std::make_shared<NSProgressHUDView>(NSMakeRect(0, 0, size.width, size.height));
  MainView_->setBackgroundColor(NSColor::colorWithSRGBRed_green_blue_alpha(0, 0, 0, 0.2));

  backgroundColor_ = std::make_shared<NSViewColor>(
      NSMakeRect((size.width - 140) / 2, (size.height - 170) / 2, 140, 170));
  backgroundColor_->setBackgroundColor(NSColorExternal::ColorHex("F5F5F5"));
  backgroundColor_->setCornerRadius(5);
  MainView_->addSubview(backgroundColor_);

  const NSSize box = backgroundColor_->frame().size;
  LoadAnimation_ = std::make_shared<NSProgressIndicator>(NSMakeRect((box.width - 30) / 2, box.height - 40, 30, 30));
  LoadAnimation_->setStyle(NSProgressIndicatorStyleSpinning);
  LoadAnimation_->setHidden(true);
  backgroundColor_->addSubview(LoadAnimation_);

  Title_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, 10, box.width - 20, box.height - 60));
  Title_->setStringValue("");
  Title_->setTextColor(NSColor::blackColor());
  Title_->setFont(NSFont::systemFontOfSize(17));
  Title_->setAlignment(NSTextAlignmentCenter);
  backgroundColor_->addSubview(Title_);
}

void NSProgressHUD::sTitle(const std::string& text) {
  if (Title_) Title_->setStringValue(text);
}

void NSProgressHUD::Measure(double& w, double& h) const {
  const std::string text = Title_ ? Title_->stringValue() : std::string();
  // 30 is added to the measured width, and the height is the text wrapped at 400 points. Both use
  // 17 points, the label's font size.
  w = NSString_MyExtensions::WidthForString_MaxWidth(text, 17, 400) + 30;
  h = NSString_MyExtensions::HeightForString_Width(text, 17, 400);
}

void NSProgressHUD::Present() {
  MainView_->setHidden(false);
  if (Window_) Window_->contentView()->addSubview(MainView_);
}

void NSProgressHUD::Show(float seconds) {
  if (!MainView_) return;
  double w, h;
  Measure(w, h);
  const NSSize win = Window_ ? Window_->frame().size : NSSize{};
  // The box is the text plus 20 on every side, centred in the window: a 200 × 20 text in an 800 ×
  // 600 window gives a 240 × 60 box at (280, 270).
  backgroundColor_->setFrame(NSMakeRect((win.width - (w + 40)) / 2, (win.height - (h + 40)) / 2, w + 40, h + 40));
  const NSSize box = backgroundColor_->frame().size;
  Title_->setFrame(NSMakeRect((box.width - w) / 2, (box.height - h) / 2, w, h));
  Present();
  // The timer holds the HUD until it fires.
  auto self = shared_as<NSProgressHUD>();
  CloseTimer_ = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
      seconds, [self](NSTimer&) { self->Hidden(); }, {}, false);
}

void NSProgressHUD::ShowMessage() {
  if (!MainView_) return;
  double w, h;
  Measure(w, h);
  const NSSize win = Window_ ? Window_->frame().size : NSSize{};
  // This box is 40 points wider than the toast's, to make room for the 30-point spinner at x 20
  // and the label starting at x 60.
  backgroundColor_->setFrame(NSMakeRect((win.width - (w + 80)) / 2, (win.height - (h + 40)) / 2, w + 80, h + 40));
  const NSSize box = backgroundColor_->frame().size;
  LoadAnimation_->setFrame(NSMakeRect(20, (box.height - 30) / 2, 30, 30));
  Title_->setFrame(NSMakeRect(20 + 30 + 10, (box.height - h) / 2, w, h));
  Present();
  LoadAnimation_->setHidden(false);
  LoadAnimation_->startAnimation(nullptr);
}

void NSProgressHUD::Hidden() {
  if (!MainView_) return;
  MainView_->setHidden(true);
  // Reached from Show's timer, or from the caller holding the HUD returned by ShowMessage_Window.
  MainView_->removeFromSuperview();
  LoadAnimation_->stopAnimation(nullptr);
}

void NSProgressHUD::ShowInfo_Window(const std::string& text, const std::shared_ptr<NSWindow>& window) {
  auto hud = std::make_shared<NSProgressHUD>();
  hud->initWindow(window);
  hud->sTitle(text);
  hud->Show(2.0f);
}

std::shared_ptr<NSProgressHUD> NSProgressHUD::ShowMessage_Window(const std::string& text,
                                                                 const std::shared_ptr<NSWindow>& window) {
  auto hud = std::make_shared<NSProgressHUD>();
  hud->initWindow(window);
  hud->sTitle(text);
  hud->ShowMessage();
  return hud;
}

namespace {
// Every alert below gets warning style and a single localised OK button.
std::shared_ptr<NSAlert> OneButtonAlert(const std::string& message, const std::string& informative) {
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText(message);
  alert->setInformativeText(informative);
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setAlertStyle(NSAlertStyleWarning);
  return alert;
}
}  // namespace

void NSProgressHUD::ShowAlert(const std::string& text) { OneButtonAlert("", text)->runModal(); }

void NSProgressHUD::ShowAlertTitle_Message(const std::string& title, const std::string& text) {
  OneButtonAlert(title, text)->runModal();
}

void NSProgressHUD::ShowAlert_window_handler(const std::string& text, const std::shared_ptr<NSWindow>& window,
                                             std::function<void(NSModalResponse)> handler) {
  OneButtonAlert("", text)->beginSheetModalForWindow_completionHandler(window, std::move(handler));
}

void NSProgressHUD::ShowAlertTitle_window_handler(const std::string& title, const std::shared_ptr<NSWindow>& window,
                                                  std::function<void(NSModalResponse)> handler) {
  OneButtonAlert(title, title)->beginSheetModalForWindow_completionHandler(window, std::move(handler));
}
