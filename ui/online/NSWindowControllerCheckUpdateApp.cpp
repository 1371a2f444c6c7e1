/*
 * Runs the update window as one shared controller whose window BuildNib builds in code. Show
 * either starts a check through UpdateCheck, with a busy indicator until its callback fires, or
 * shows the result the check already holds. ShowResult fills the text and reveals the update
 * button only when the check asks for it, and that button opens the check's download link.
 */
#include "ui/online/NSWindowControllerCheckUpdateApp.h"

#include <mutex>

#include "online/UpdateCheck.h"
#include "platform/webkit/URLOpener.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
namespace parts = AccountWindowParts;

namespace {

// The holder is heap-allocated and never freed, so it outlives exit-time static destruction;
// shareInstance and resetSharedInstance both go through it.
std::shared_ptr<NSWindowControllerCheckUpdateApp>& Shared() {
  static auto* shared = new std::shared_ptr<NSWindowControllerCheckUpdateApp>();
  return *shared;
}

// Each control is stored as an outlet under the name the methods later pass to outletAs, so
// renaming one means changing both places.
std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = NSWindowControllerCheckUpdateApp;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 420, 200),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 380, 150));
  auto info = std::make_shared<NSTextField>(NSMakeRect(20, 70, 340, 50));
  info->setEditable(false);
  info->setBordered(false);
  info->setBezeled(false);
  info->setDrawsBackground(false);
  info->setAlignment(NSTextAlignmentCenter);
  info->setFont(NSFont::systemFontOfSize(14));
  content->addSubview(info);
  owner.setOutlet("UpdateInfoText", info);
  parts::FilledButton(owner, *content, "UpdateAppButton", NSMakeRect(60, 20, 120, 34), ZK_SEL(C, UpdateButtonEvent));
  parts::FilledButton(owner, *content, "CloesButton", NSMakeRect(200, 20, 120, 34), ZK_SEL(C, CloseButtonEvent),
                      "eef4f8");
  return window;
}

}  // namespace

std::shared_ptr<NSWindowControllerCheckUpdateApp> NSWindowControllerCheckUpdateApp::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSWindowControllerCheckUpdateApp>();
  return shared;
}

void NSWindowControllerCheckUpdateApp::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSWindowControllerCheckUpdateApp::NSWindowControllerCheckUpdateApp()
    : NSWindowController("NSWindowControllerCheckUpdateApp") {
  // call_once registers the builder when the first instance is constructed; later instances reuse
  // it.
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSWindowControllerCheckUpdateApp", &BuildNib); });
}

void NSWindowControllerCheckUpdateApp::windowDidLoad() {
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  outletAs<NSButton>("UpdateAppButton")->setHidden(true);
}

void NSWindowControllerCheckUpdateApp::Show(NSObject* sender) {
  showWindow(sender);
  if (!UpdateCheck::shareInstance()->isLoadUrl()) CheckUpdate();
  else ShowResult();
  UpdateLanguage();
}

void NSWindowControllerCheckUpdateApp::CheckUpdate() {
  outletAs<NSButton>("UpdateAppButton")->setHidden(true);
  outletAs<NSTextField>("UpdateInfoText")->setStringValue("");
  // The callback keeps only a weak reference, so a controller dropped before the check answers is
  // left alone.
  std::weak_ptr<NSWindowControllerCheckUpdateApp> weak =
      std::static_pointer_cast<NSWindowControllerCheckUpdateApp>(shared_from_this());
  const bool started = UpdateCheck::shareInstance()->CheckUpdate([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->busy_) self->busy_->Hidden();
    self->busy_.reset();
    self->ShowResult();
  });
  // The busy indicator appears only if a check really started and none is already showing, so
  // repeated calls do not stack indicators.
  if (started && !busy_) busy_ = NSProgressHUD::ShowMessage_Window(LocalizedText("检查中..."), window());
}

void NSWindowControllerCheckUpdateApp::ShowResult() {
  auto check = UpdateCheck::shareInstance();
  // While a check runs, the text stays empty and the button hidden; the check's callback calls
  // this again when it is done.
  if (check->isChecking()) return;
  outletAs<NSTextField>("UpdateInfoText")->setStringValue(check->UpdateInfoText());
  outletAs<NSButton>("UpdateAppButton")->setHidden(!check->showsUpdateButton());
}

void NSWindowControllerCheckUpdateApp::UpdateButtonEvent(NSObject*) {
  const std::string& url = UpdateCheck::shareInstance()->strUrlDownload();
  // With an empty link, pressing the button does nothing.
  if (!url.empty()) URLOpener::openURL(url);
}

void NSWindowControllerCheckUpdateApp::CloseButtonEvent(NSObject*) { close(); }

void NSWindowControllerCheckUpdateApp::UpdateLanguage() {
  // Before the window is loaded there are no outlets to retitle, so this does nothing.
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("检查更新"));
  auto update = outletAs<NSButton>("UpdateAppButton");
  update->setTitle(LocalizedText("UpdateAppBt"));
  ButtonTextColor::setTextColor(*update, NSColor::whiteColor());
  auto closeButton = outletAs<NSButton>("CloesButton");
  closeButton->setTitle(LocalizedText("关闭"));
  ButtonTextColor::setTextColor(*closeButton, ColorHex("6aa1d4"));
}
