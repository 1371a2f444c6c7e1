/*
 * Builds and runs the first-launch guide window. A nib builder, registered once per process by the
 * first controller, lays out a title and two white choice cards, each with a heading, a detail
 * text and a coloured button, and stores every piece as a named outlet. windowDidLoad then styles
 * the window, shades the cards and fills in the localized texts through those outlets. The
 * computer button runs the completion block and closes the window; the phone button only opens a
 * web page. The completion block sits behind a mutex, so it can be set and read on different
 * threads.
 */
#include "ui/home/NSGuideWindowController.h"

#include <mutex>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/dispatch/Dispatch.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/HomeNibHelpers.h"

using NSColorExternal::ColorHex;

namespace {

// Two choice cards side by side under the question.
std::shared_ptr<NSWindow> BuildGuideNib(NSWindowController& owner) {
  // The window is 640 by 380 and has no resizable flag, so the fixed card positions below stay
  // valid.
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 640, 380),
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable);
  window->center();
  auto content = window->contentView();
  auto title = home_nib::Label(owner, "TextTitle", NSMakeRect(20, 310, 600, 32), 20, true);
  title->setAlignment(NSTextAlignmentCenter);
  content->addSubview(title);

  // Each row names one card's outlets, fill colour and selector. The computer card is at x 30 and
  // the phone card at x 330, each 280 wide, which leaves 30-point margins in the 640-wide window
  // and a 20-point gap between the cards.
  struct Choice {
    const char* card;
    const char* button;
    const char* title;
    const char* detail;
    double x;
    const char* fill;
    SEL action;
  } choices[] = {
      {"PCCard", "RecoveryPCBt", "TextPCTitle", "TextPCTitle2", 30, "0889FA",
       ZK_SEL(NSGuideWindowController, RecoveryPCBtEvent)},
      {"iPhoneCard", "RecoveryiPhoneBt", "TextiPhoneTitle", "TextiPhoneTitle2", 330, "20B27A",
       ZK_SEL(NSGuideWindowController, RecoveryiPhoneBtEvent)},
  };
  for (const Choice& c : choices) {
    auto card = home_nib::Card(owner, c.card, NSMakeRect(c.x, 30, 280, 260));
    content->addSubview(card);
    // Positions are relative to the card: the heading at y 190, the detail from y 90 to 180, and a
    // 160-wide button at x 60, centred in the 280-wide card, 28 above its bottom.
    auto head = home_nib::Label(owner, c.title, NSMakeRect(20, 190, 240, 28), 17, true);
    head->setAlignment(NSTextAlignmentCenter);
    auto detail = home_nib::Label(owner, c.detail, NSMakeRect(20, 90, 240, 90), 13);
    detail->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(0.4, 0.4, 0.4, 1));
    auto button = home_nib::FlatButton(owner, c.button, NSMakeRect(60, 28, 160, 40), c.fill, c.action);
    for (auto v : std::initializer_list<std::shared_ptr<NSView>>{head, detail, button}) card->addSubview(v);
  }
  return window;
}

}  // namespace

NSGuideWindowController::NSGuideWindowController() : NSWindowController("NSGuideWindowController") {
  static std::once_flag registered;
  // The nib name passed to the base constructor has to match the registered builder. call_once
  // keeps later controllers from registering it again.
  std::call_once(registered, [] { NSNib::registerBuilder("NSGuideWindowController", &BuildGuideNib); });
}

void NSGuideWindowController::windowDidLoad() {
  auto w = window();
  w->standardWindowButton(NSWindowMiniaturizeButton)->setHidden(true);
  w->standardWindowButton(NSWindowZoomButton)->setHidden(true);
  w->setTitlebarAppearsTransparent(true);
  w->setBackgroundColor(ColorHex("eef3f7"));
  for (const char* card : {"PCCard", "iPhoneCard"}) {
    // A card outlet that cannot be found is skipped rather than shaded.
    if (auto v = outletAs<NSView>(card)) NSViewEffect::YinyingNSView_Color(*v, NSColor::colorWithWhite_alpha(0, 0.1));
  }
  TextTitle()->setStringValue(LocalizedText("请选择要恢复的设备类型"));
  TextPCTitle()->setStringValue(LocalizedText("选择电脑数据恢复"));
  TextPCTitle2()->setStringValue(LocalizedText("恢复硬盘、U盘、存储卡、分区丢失、格式化恢复等数据丢失。"));
  TextiPhoneTitle()->setStringValue(LocalizedText("选择手机数据恢复"));
  TextiPhoneTitle2()->setStringValue(LocalizedText("手机的照片、视频、通讯录、短信、通话记录、微信等的恢复。"));
  // These two button outlets are used without a null check, so the builder has to have stored both
  // names.
  auto pc = outletAs<NSButton>("RecoveryPCBt");
  auto phone = outletAs<NSButton>("RecoveryiPhoneBt");
  pc->setTitle(LocalizedText("选择电脑数据恢复"));
  phone->setTitle(LocalizedText("选择手机数据恢复"));
  ButtonTextColor::setTextColor(*pc, NSColor::whiteColor());
  ButtonTextColor::setTextColor(*phone, NSColor::whiteColor());
}

std::function<void()> NSGuideWindowController::handlerComplete() const {
  // Returns a copy taken under the lock, so callers run the block without holding the mutex, and a
  // block that sets a new handler cannot deadlock on it.
  std::lock_guard<std::mutex> hold(lock_);
  return handlerComplete_;
}

void NSGuideWindowController::sethandlerComplete(std::function<void()> block) {
  std::lock_guard<std::mutex> hold(lock_);
  handlerComplete_ = std::move(block);
}

std::string NSGuideWindowController::PhoneRecoveryURL() {
  // One page for both editions.
  return std::string(home_links::kInternationalSite) + "/iphone.html";
}

void NSGuideWindowController::RecoveryPCBtEvent(NSObject*) {
  // Runs the completion first, then closes the window on a later pass of the main queue, after
  // this action has returned. The weak pointer turns the close into a no-op if the window is gone
  // by then.
  if (auto block = handlerComplete()) block();
  auto weak = std::weak_ptr<NSWindow>(window());
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto w = weak.lock()) w->performClose(nullptr);
  });
}

// OpenURL shows the cannot-open sheet itself on failure, so its result is not needed here. The
// guide stays open.
void NSGuideWindowController::RecoveryiPhoneBtEvent(NSObject*) { home_links::OpenURL(PhoneRecoveryURL()); }
