#include "ui/home/NSHomeWindowController.h"

#include <mutex>

#include "app/NSTools.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSImage.h"
#include "platform/foundation/Bundle.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/home/HomeNibHelpers.h"

using NSColorExternal::ColorHex;

namespace {

// The nib holds only the window; the controller builds what is inside.
std::shared_ptr<NSWindow> BuildHomeNib(NSWindowController&) {
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 960, 640),
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable |
          NSWindowStyleMaskResizable);
  window->setContentMinSize(NSMakeSize(960, 640));
  window->center();
  return window;
}

}  // namespace

NSHomeWindowController::NSHomeWindowController() : NSWindowController("NSHomeWindowController") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSHomeWindowController", &BuildHomeNib); });
}

void NSHomeWindowController::windowDidLoad() {
  auto w = window();
  w->setTitlebarAppearsTransparent(true);
  w->setBackgroundColor(ColorHex("eef3f7"));
  const NSSize size = w->contentSize();
  View_W_ = static_cast<int32_t>(size.width);
  View_H_ = static_cast<int32_t>(size.height);
  auto content = w->contentView();

  auto nav = std::make_shared<NSViewColor>(NSMakeRect(0, View_H_ - 60, View_W_, 60));
  nav->setBackgroundColor(ColorHex("0889fa"));
  setOutlet("NavView", nav);
  auto info = std::make_shared<NSViewColor>(NSMakeRect(View_W_ * 0.5 - 90, 10, 180, 40));
  setOutlet("AppInfoView", info);
  auto logo = std::make_shared<NSImageView>(NSMakeRect(0, 4, 32, 32));
  logo->setImage(NSImage::imageNamed("AppIcon"));
  setOutlet("AppLogo", logo);
  auto name = home_nib::Label(*this, "AppName", NSMakeRect(40, 8, 140, 24), 18, true);
  name->setTextColor(NSColor::whiteColor());
  const zk::PlistValue* bundleName = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
  name->setStringValue(bundleName ? bundleName->stringValue().value_or("") : "");
  info->addSubview(logo);
  info->addSubview(name);
  nav->addSubview(info);

  auto area = home_nib::Card(*this, "ContentView", NSMakeRect(20, 70, View_W_ - 40, View_H_ - 140));
  auto tools = std::make_shared<NSViewColor>(NSMakeRect(20, 10, View_W_ - 40, 50));
  setOutlet("ToolView", tools);
  auto next = home_nib::FlatButton(*this, "NextBt", NSMakeRect(View_W_ - 40 - 130, 9, 130, 32), "0889FA", SEL());
  tools->addSubview(next);

  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{nav, area, tools}) content->addSubview(v);
  views_ = {nav, info, logo, name, area, tools, next};

  // The close box quits the application through the same path as the
  // quit item.
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSHomeWindowController, CloseBtEvent));
  UpdateLanguage();
}

void NSHomeWindowController::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  NextBt()->setTitle(LocalizedText("下一步"));
  ButtonTextColor::setTextColor(*NextBt(), NSColor::whiteColor());
}

void NSHomeWindowController::CloseBtEvent(NSObject*) { QuitApp(); }

void NSHomeWindowController::LeaveApplication() {
  NSKextManager::shareInstance()->UnLoadKext();
  NSTools::shareInstance()->Exit();
}

void NSHomeWindowController::QuitApp() {
  // Pages 0 to 2: asked as a sheet on the home window.
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setInformativeText(LocalizedText("ExitApp"));
  alert->setMessageText("");
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse answer) {
    if (answer == NSAlertFirstButtonReturn) LeaveApplication();
  });
}
