/*
 * Provides the single help window for when the disk-reading extension is refused. On first
 * construction it registers a builder that lays out the window and records each control as a named
 * outlet, which the header's accessors look up by the same names. windowDidLoad applies the
 * small-window look and then UpdateLanguage, which sets the texts, picks the screenshot for the
 * stored language and hides the settings button where the desktop has no settings program. The two
 * buttons open the desktop settings or a web page chosen by edition and processor.
 */
#include "ui/home/NSKextWindow.h"

#include <mutex>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/HomeNibHelpers.h"

using NSColorExternal::ColorHex;

namespace {

// Held on the heap and never freed, so the instance outlives static destruction;
// resetSharedInstance is the only place it is cleared.
std::shared_ptr<NSKextWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSKextWindow>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildKextNib(NSWindowController& owner) {
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 720, 470), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto card = home_nib::Card(owner, "ContentView", NSMakeRect(20, 20, 680, 430));
  window->contentView()->addSubview(card);
  auto title = home_nib::Label(owner, "TextTitle", NSMakeRect(20, 385, 640, 28), 18, true);
  title->setAlignment(NSTextAlignmentCenter);
  card->addSubview(title);
  auto image = std::make_shared<NSImageView>(NSMakeRect(20, 150, 300, 220));
  image->setImageScaling(NSImageScaleProportionallyUpOrDown);
  owner.setOutlet("InstructionsImage", image);
  card->addSubview(image);
  // Four step labels, 50 apart from y 330 down to y 180, registered as TextInstructions1 to
  // TextInstructions4 to match the TextInstructions(i) accessor.
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "TextInstructions" + std::to_string(i);
    auto step = home_nib::Label(owner, name.c_str(), NSMakeRect(340, 330 - (i - 1) * 50.0, 320, 44), 13);
    card->addSubview(step);
  }
  auto open = home_nib::FlatButton(owner, "OpenSetBt", NSMakeRect(240, 70, 200, 40), "0889FA",
                                   ZK_SEL(NSKextWindow, OpenSetBtEvent));
  auto other = std::make_shared<NSButton>(NSMakeRect(140, 25, 400, 28));
  other->setBordered(false);
  other->setFont(NSFont::systemFontOfSize(13));
  other->setTarget(owner.shared_from_this());
  other->setAction(ZK_SEL(NSKextWindow, OtheBtOtheBt));
  owner.setOutlet("OtheBt", other);
  card->addSubview(open);
  card->addSubview(other);
  return window;
}

}  // namespace

std::shared_ptr<NSKextWindow> NSKextWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSKextWindow>();
  return shared;
}

void NSKextWindow::resetSharedInstance() {
  auto& shared = Shared();
  // Hides the window first so that dropping the instance does not leave it on screen.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSKextWindow::NSKextWindow() : NSWindowController("NSKextWindow") {
  static std::once_flag registered;
  // Registered once per process, so constructing another instance after a reset does not register
  // the builder again.
  std::call_once(registered, [] { NSNib::registerBuilder("NSKextWindow", &BuildKextNib); });
}

void NSKextWindow::windowDidLoad() {
  auto w = window();
  SmallWindowLook(*w, ContentView().get());
  UpdateLanguage();
}

std::string NSKextWindow::ScreenshotName(int64_t language) {
  static const char* kNames[] = {nullptr, "KextAuthorization", "KextAuthorization_tw", "KextAuthorization_jp",
                                 "KextAuthorization_kr", "KextAuthorization_de", "KextAuthorization_ru",
                                 "KextAuthorization_ar", "KextAuthorization_pt", "KextAuthorization_es",
                                 "KextAuthorization_fr", "KextAuthorization_id"};
  // Indices 1 to 11 use their own image, for example 5 gives the _de image; index 0 and any other
  // value give the _en image.
  if (language >= 1 && language <= 11) return kNames[language];
  return "KextAuthorization_en";
}

void NSKextWindow::UpdateLanguage() {
  // The outlets exist only after the window is built, so calls made before that return early, and
  // windowDidLoad applies the texts later.
  if (!isWindowLoaded()) return;
  screenshotName_ = ScreenshotName(NSLanguage::shareInstance()->Language());
  InstructionsImage()->setImage(NSImage::imageNamed(screenshotName_));
  TextTitle()->setStringValue(LocalizedText("允许泽沃克数据恢复获取您电脑磁盘访问权限"));
  TextInstructions(1)->setStringValue(LocalizedText("1、打开“系统偏好设置”->“安全性与隐私”->“通用”"));
  TextInstructions(2)->setStringValue(LocalizedText("2、“点按解锁按钮以进行更改”并且输入开机密码解锁设置"));
  TextInstructions(3)->setStringValue(LocalizedText("3、点击“允许”获取访问磁盘权限后进行扫描数据"));
  TextInstructions(4)->setStringValue(LocalizedText("4、重新启动Mac然后重试"));
  OpenSetBt()->setTitle(LocalizedText("前往设置"));
  OtheBt()->setTitle(LocalizedText("使用其他方式获取磁盘读取权限？"));
  ButtonTextColor::setTextColor(*OpenSetBt(), NSColor::whiteColor());
  ButtonTextColor::setTextColor(*OtheBt(), NSColor::redColor());
  // Only where the desktop has a settings program to open.
  OpenSetBt()->setHidden(home_links::DesktopSettingsProgram().empty());
}

void NSKextWindow::OpenSetBtEvent(NSObject*) { home_links::OpenDesktopSettings(); }

std::string NSKextWindow::OtherWayURL() {
  // The international edition uses one page; the domestic edition picks a page by processor type.
  if (NSLanguage::shareInstance()->International() != 0)
    return std::string(home_links::kInternationalSite) + "/disable-sip-on-mac.html";
  if (NSTools::shareInstance()->AppleCPU())
    return std::string(home_links::kDomesticSite) + "/course/computer/20210409/769.html";
  return std::string(home_links::kDomesticSite) + "/course/computer/20201110/257.html";
}

void NSKextWindow::OtheBtOtheBt(NSObject*) { home_links::OpenURL(OtherWayURL()); }
