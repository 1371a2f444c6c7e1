/*
 * Controller of the advanced-settings window, kept as one shared instance. The constructor
 * registers the nib builder once per process, so loading the window builds its layout through
 * BuildSetWindowNib. windowDidLoad styles the side panel and adds the header button, then
 * UpdateLanguage sizes the window for the current language and loads texts and check states from
 * Configuration and NSKextManager. Each box handler stores the box's new state at once and updates
 * its image; DefaultBtEvent turns all four on.
 */
#include "ui/settings/NSSetWindow.h"

#include <mutex>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/settings/NSSetWindowNib.h"

using NSColorExternal::ColorHex;

namespace {
std::shared_ptr<NSSetWindow>& Shared() {
  // The holder is allocated once and never deleted, so it stays valid for callers even during
  // program exit.
  static auto* shared = new std::shared_ptr<NSSetWindow>();
  return *shared;
}
}  // namespace

std::shared_ptr<NSSetWindow> NSSetWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSSetWindow>();
  return shared;
}

void NSSetWindow::resetSharedInstance() {
  auto& shared = Shared();
  // The window is hidden only if it was loaded, so a reset never forces the nib to load.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSSetWindow::NSSetWindow() : NSWindowController("NSSetWindow") {
  // call_once keeps the registration to one, even when resetSharedInstance leads to a second
  // instance.
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSSetWindow", &BuildSetWindowNib); });
}

double NSSetWindow::ExtraWidth(int64_t language) {
  switch (language) {
    case 0: return 40;    // en
    case 3: return 100;   // ja
    case 5: return 90;    // de
    case 6: return 240;   // ru
    case 7: return 50;    // ar
    case 8: return 260;   // pt-PT
    case 9: return 240;   // es
    case 10: return 260;  // fr
    case 11: return 140;  // id
    default: return 0;
  }
}

void NSSetWindow::windowDidLoad() {
  auto w = window();
  // ContentView_ and SwitchView_ come from the nib builder's setters, so this relies on that
  // builder having run.
  SmallWindowLook(*w, ContentView_.get());
  SwitchView_->setBackgroundColor(ColorHex("C7D7E4"));
  SwitchView_->setCornerRadius(5);
  NSViewEffect::YinyingNSView_Color(*SwitchView_, NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.1));

  const NSSize sw = SwitchView_->frame().size;
  // The header button is pinned to the top of the side panel: a 127x285 panel puts it at x 5, y
  // 250, width 117.
  ScanTypeBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(5, sw.height - 35, sw.width - 10, 30),
                                                   NSImage::imageNamed("SetScanBt"));
  ScanTypeBt_->setImageScaling(NSImageScaleProportionallyDown);
  ScanTypeBt_->setImagePosition(NSImageLeft);
  ScanTypeBt_->setAlignment(NSTextAlignmentCenter);
  ScanTypeBt_->setImageHugsTitle(true);
  ScanTypeBt_->setFont(NSFont::systemFontOfSize(15));
  ButtonTextColor::setTextColor(*ScanTypeBt_, ColorHex("0889fa"));
  ScanTypeBt_->setBezelStyle(NSBezelStyleRecessed);
  ScanTypeBt_->setButtonType(NSButtonTypeMomentaryPushIn);
  ScanTypeBt_->setFocusRingType(NSFocusRingTypeNone);
  ScanTypeBt_->setBordered(false);
  ScanTypeBt_->setWantsLayer(true);
  ScanTypeBt_->layer()->setBackgroundColor(NSColor::whiteColor());
  ScanTypeBt_->layer()->setCornerRadius(5);
  ScanTypeBt_->layer()->setMasksToBounds(true);
  SwitchView_->addSubview(ScanTypeBt_);
  // Registered by name like the outlets the nib builds.
  setOutlet("ScanTypeBt", ScanTypeBt_);

  // Runs last because it sets the title of the header button made above.
  UpdateLanguage();
}

void NSSetWindow::ShowState(NSButton& box) {
  box.setImage(NSImage::imageNamed(box.state() == NSControlStateValueOn ? "Check_YES" : "Check_NO"));
}

void NSSetWindow::UpdateLanguage() {
  auto w = window();
  if (!w) return;
  const int64_t language = NSLanguage::shareInstance()->Language();
  const double g = ExtraWidth(language);
  // Example: language 6 adds 240, giving a 771x325 window, a 594-wide panel, 550-wide boxes and
  // the OK button at x 676; an added width of 0 keeps the nib's 531, 354, 310 and 436. Equal
  // minimum and maximum sizes stop the user from resizing.
  const NSSize size{531 + g, 325};
  w->setContentSize(size);
  w->setContentMinSize(size);
  w->setContentMaxSize(size);

  NSRect f = ContentView_->frame();
  ContentView_->setFrame(NSMakeRect(f.origin.x, f.origin.y, 354 + g, f.size.height));
  for (auto& box : {ScanOtherTypeBt_, ShowThumbnailBt_, KextScanBt_, ScanSaveRecordBt_}) {
    f = box->frame();
    box->setFrame(NSMakeRect(f.origin.x, f.origin.y, 310 + g, f.size.height));
  }
  f = OKBt_->frame();
  OKBt_->setFrame(NSMakeRect(436 + g, f.origin.y, f.size.width, f.size.height));

  w->setTitle(LocalizedText("高级设置"));
  const std::string header = LocalizedText("扫描设定");
  // Language 6 gets the header text alone; every other language gets a leading space between the
  // image and the text.
  ScanTypeBt_->setTitle(language == 6 ? header : zk::Format(" %@", header));
  ButtonTextColor::setTextColor(*ScanTypeBt_, ColorHex("0889fa"));

  auto config = Configuration::shareInstance();
  // A table lets each box get its text, tooltip, stored state and image the same way; the tooltip
  // shows the full text when the box truncates it.
  const struct {
    std::shared_ptr<NSButton> box;
    const char* key;
    bool on;
  } boxes[] = {
      {ScanOtherTypeBt_, "扫描额外已知文件(仅支持深度扫描)", config->isScanOtherType()},
      {ShowThumbnailBt_, "扫描文件显示缩略图", config->isShowThumbnail()},
      {KextScanBt_, "启用内核扫描(切换后需要重启软件)", NSKextManager::shareInstance()->isKextScan()},
      {ScanSaveRecordBt_, "扫描并且保存记录(重新扫描可导入)", config->isScanSaveRecord()},
  };
  for (const auto& b : boxes) {
    const std::string text = LocalizedText(b.key);
    b.box->setTitle(text);
    b.box->setToolTip(text);
    // States are read from the stores each time, so a language update also shows changes made
    // elsewhere.
    b.box->setState(b.on ? NSControlStateValueOn : NSControlStateValueOff);
    ShowState(*b.box);
    ButtonTextColor::setTextColor(*b.box, NSColor::blackColor());
  }

  DefaultBt_->setTitle(LocalizedText("恢复默认值"));
  OKBt_->setTitle(LocalizedText("确定"));
  ButtonTextColor::setTextColor(*DefaultBt_, ColorHex("0889fa"));
  ButtonTextColor::setTextColor(*OKBt_, NSColor::whiteColor());
}

void NSSetWindow::ScanOtherTypeBtEvent(NSObject*) {
  // A switch button has already toggled its state when the action runs, so state() is the new
  // value.
  Configuration::shareInstance()->setIsScanOtherType(ScanOtherTypeBt_->state() == NSControlStateValueOn);
  ShowState(*ScanOtherTypeBt_);
}

void NSSetWindow::ShowThumbnailBtEvent(NSObject*) {
  Configuration::shareInstance()->setIsShowThumbnail(ShowThumbnailBt_->state() == NSControlStateValueOn);
  ShowState(*ShowThumbnailBt_);
}

void NSSetWindow::KextScanBtEvent(NSObject*) {
  NSKextManager::shareInstance()->setIsKextScan(KextScanBt_->state() == NSControlStateValueOn);
  ShowState(*KextScanBt_);
}

void NSSetWindow::ScanSaveRecordBtEvent(NSObject*) {
  Configuration::shareInstance()->setIsScanSaveRecord(ScanSaveRecordBt_->state() == NSControlStateValueOn);
  ShowState(*ScanSaveRecordBt_);
}

void NSSetWindow::DefaultBtEvent(NSObject*) {
  // States are set first, then stored, then their images refreshed.
  for (auto& box : {ScanOtherTypeBt_, ShowThumbnailBt_, KextScanBt_, ScanSaveRecordBt_})
    box->setState(NSControlStateValueOn);
  auto config = Configuration::shareInstance();
  config->setIsScanOtherType(true);
  config->setIsShowThumbnail(true);
  NSKextManager::shareInstance()->setIsKextScan(true);
  config->setIsScanSaveRecord(true);
  for (auto& box : {ScanOtherTypeBt_, ShowThumbnailBt_, KextScanBt_, ScanSaveRecordBt_}) ShowState(*box);
}

// Only closes the window, because each change was stored when it was made.
void NSSetWindow::OKBtEvent(NSObject*) { close(); }
