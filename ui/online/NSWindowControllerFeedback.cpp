/*
 * Shows the simple feedback form as one shared controller whose window BuildNib lays out in code:
 * a title line, a problem field, a contact field, and submit and close buttons. windowDidLoad
 * styles the window, applies the texts and empties both fields. Show only brings the window up, so
 * text typed earlier is still there when it is shown again. SubmitButtonEvent hands both texts to
 * UserActionAnalysis and reports the outcome in an alert.
 */
#include "ui/online/NSWindowControllerFeedback.h"

#include <mutex>

#include "online/UserActionAnalysis.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
namespace parts = AccountWindowParts;

namespace {

// The holder is heap-allocated and never freed, so it survives exit-time static destruction.
std::shared_ptr<NSWindowControllerFeedback>& Shared() {
  static auto* shared = new std::shared_ptr<NSWindowControllerFeedback>();
  return *shared;
}

// Outlet names given here are the ones UpdateLanguage and SubmitButtonEvent fetch with outletAs.
std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = NSWindowControllerFeedback;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 480, 360),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 440, 310));
  auto title = std::make_shared<NSTextField>(NSMakeRect(20, 265, 400, 24));
  title->setEditable(false);
  title->setBordered(false);
  title->setBezeled(false);
  title->setDrawsBackground(false);
  title->setFont(NSFont::systemFontOfSize(14));
  content->addSubview(title);
  owner.setOutlet("TitleText", title);
  parts::Field(owner, *content, "Content", "ContentBackgroundView", NSMakeRect(20, 140, 400, 110), false);
  parts::Field(owner, *content, "Contact", "InputBackgroundView", NSMakeRect(20, 80, 400, 40), false);
  parts::FilledButton(owner, *content, "SubmitButton", NSMakeRect(90, 20, 120, 36), ZK_SEL(C, SubmitButtonEvent));
  parts::FilledButton(owner, *content, "CloesButton", NSMakeRect(230, 20, 120, 36), ZK_SEL(C, CloesButtonEvent),
                      "eef4f8");
  return window;
}

}  // namespace

std::shared_ptr<NSWindowControllerFeedback> NSWindowControllerFeedback::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSWindowControllerFeedback>();
  return shared;
}

void NSWindowControllerFeedback::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSWindowControllerFeedback::NSWindowControllerFeedback() : NSWindowController("NSWindowControllerFeedback") {
  static std::once_flag registered;
  // The builder is registered only once per process, however many instances are made.
  std::call_once(registered, [] { NSNib::registerBuilder("NSWindowControllerFeedback", &BuildNib); });
}

void NSWindowControllerFeedback::windowDidLoad() {
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  window()->setTitle(LocalizedText("意见反馈"));
  // Calling it here sets the title line, placeholders and button titles when the window first
  // loads; later language changes need another call.
  UpdateLanguage();
  outletAs<NSTextField>("Content")->setStringValue("");
  outletAs<NSTextField>("Contact")->setStringValue("");
}

void NSWindowControllerFeedback::Show(NSObject* sender) { showWindow(sender); }

void NSWindowControllerFeedback::UpdateLanguage() {
  // Without a loaded window there are no outlets yet, so nothing is retitled.
  if (!isWindowLoaded()) return;
  outletAs<NSTextField>("TitleText")->setStringValue(LocalizedText("您遇到什么问题？觉得我们哪里做得不够好？"));
  outletAs<NSTextField>("Content")->setPlaceholderString(LocalizedText("请输入您反馈问题"));
  outletAs<NSTextField>("Contact")->setPlaceholderString(LocalizedText("建议您留下联系方式，以便我们能帮您解决问题"));
  auto submit = outletAs<NSButton>("SubmitButton");
  submit->setTitle(LocalizedText("提交"));
  ButtonTextColor::setTextColor(*submit, NSColor::whiteColor());
  auto closeButton = outletAs<NSButton>("CloesButton");
  closeButton->setTitle(LocalizedText("关闭"));
  ButtonTextColor::setTextColor(*closeButton, ColorHex("6aa1d4"));
}

void NSWindowControllerFeedback::ShowMessageInfo(const std::string& text) {
  // Every message uses the informational style with "关闭" as its button text.
  AccountAlert::Run(text, NSAlertStyleInformational, "关闭");
}

void NSWindowControllerFeedback::SubmitButtonEvent(NSObject*) {
  const std::string content = outletAs<NSTextField>("Content")->stringValue();
  // An empty problem text stops here with a prompt; the contact field may stay empty.
  if (content.empty()) return ShowMessageInfo(LocalizedText("inputSuggest"));
  const std::string contact = outletAs<NSTextField>("Contact")->stringValue();
  // On success the form is closed before the thank-you alert appears. On failure the window and
  // its text stay, so the user can try again.
  if (UserActionAnalysis::shareInstance()->Feedback_lpContack(content, contact)) {
    close();
    ShowMessageInfo(LocalizedText("suggestOK"));
  } else {
    ShowMessageInfo(LocalizedText("suggestFail"));
  }
}

void NSWindowControllerFeedback::CloesButtonEvent(NSObject*) { close(); }
