/*
 * Builds and drives the home window's four-page scan flow: page 0 chooses the disk, 1 the scan
 * mode, 2 the file types, and 3 is the scan page. Each page has its own tool bar and one large
 * button in the band below the content card. setEScanViewType is the one place that moves between
 * pages, sliding the leaving and arriving views and showing the page's button once the slide is
 * over. The scan page, the record window, the account area and a language listener are hooks
 * handed over through static setters; the two makers are read only in windowDidLoad, so they must
 * be set before the window loads. Cached scan records can be offered for resumption before a scan,
 * and quitting unloads the kernel extension before exiting.
 */
#include "ui/home/NSHomeWindowController.h"

#include <algorithm>
#include <mutex>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSAnimation.h"
#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/HomeNibHelpers.h"
#include "ui/home/NSKextWindow.h"
#include "ui/home/NSScanRangeSetWindow.h"

using NSColorExternal::ColorHex;

namespace {

// Every page change slides for this long.
constexpr double kSlideSeconds = 0.3;
// Layout sizes in points: the navigation strip's height, the tool band's height, the large
// buttons' width and height, and the small tool buttons' height, which is also added to a tool
// button's width as room for its image.
constexpr double kNavH = 45, kToolH = 70, kBigW = 160, kBigH = 50, kSmallH = 32;
// The system font's standard size, which the way-home button measures in.
constexpr float kStandardFontSize = 13;

// Each hook is a heap object that is never freed, so it stays usable however late it is reached.
// The static setters below write these hooks.
NSHomeScanPageMaker& ScanPageMaker() {
  static auto* maker = new NSHomeScanPageMaker();
  return *maker;
}

NSHomeAccountAreaMaker& AccountAreaMaker() {
  static auto* maker = new NSHomeAccountAreaMaker();
  return *maker;
}

std::function<void()>& LanguageListener() {
  static auto* listener = new std::function<void()>();
  return *listener;
}

std::shared_ptr<NSHomeRecordWindow>& RecordWindow() {
  static auto* window = new std::shared_ptr<NSHomeRecordWindow>();
  return *window;
}

// The nib holds only the window; the controller builds what is inside.
std::shared_ptr<NSWindow> BuildHomeNib(NSWindowController&) {
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 1000, 680),
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable |
          NSWindowStyleMaskResizable);
  // The minimum content size equals the starting size, so ResizeView only ever widens or heightens
  // layouts beyond the 1000 by 680 they were built at.
  window->setContentMinSize(NSMakeSize(1000, 680));
  window->center();
  return window;
}

}  // namespace

void NSHomeWindowController::SetScanPageMaker(NSHomeScanPageMaker maker) { ScanPageMaker() = std::move(maker); }

void NSHomeWindowController::SetRecordWindow(std::shared_ptr<NSHomeRecordWindow> window) {
  RecordWindow() = std::move(window);
}

void NSHomeWindowController::SetAccountAreaMaker(NSHomeAccountAreaMaker maker) {
  AccountAreaMaker() = std::move(maker);
}

void NSHomeWindowController::SetLanguageListener(std::function<void()> listener) {
  LanguageListener() = std::move(listener);
}

// Toggles the personal centre and refreshes its contents only when showing it. With no centre
// view, nothing happens.
void NSHomeWindowController::TogglePersonalCenter() {
  auto centre = PersonalCenterView();
  if (!centre) return;
  if (centre->isHidden()) {
    centre->setHidden(false);
    AccountArea_->RefreshCentre();
  } else {
    centre->setHidden(true);
  }
}

// Called at the start of most button actions and on any click in the navigation strip, so the
// floating centre closes once the user turns to something else.
void NSHomeWindowController::HidePersonalCenter() {
  if (auto centre = PersonalCenterView()) centre->setHidden(true);
}

NSHomeWindowController::NSHomeWindowController() : NSWindowController("NSHomeWindowController") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSHomeWindowController", &BuildHomeNib); });
}

// The large page buttons share one image face and white 18-point titles. The controller becomes
// their target, so it must already be held by a shared pointer when this runs.
std::shared_ptr<NSButton> NSHomeWindowController::MainButton(const char* name, const char* key, NSRect frame,
                                                             SEL action) {
  auto b = ButtonTextColor::CreateImage_Image(frame, NSImage::imageNamed("RecoveryBt"));
  b->setTitle(LocalizedText(key));
  b->setFont(NSFont::systemFontOfSize(18));
  ButtonTextColor::setTextColor(*b, NSColor::whiteColor());
  b->setTarget(shared_from_this());
  b->setAction(std::move(action));
  setOutlet(name, b);
  return b;
}

std::shared_ptr<NSButton> NSHomeWindowController::ToolButton(const char* name, const char* key, const char* image,
                                                             double x, double y, SEL action) {
  // Starts zero wide, then takes the width of its title at 16 points, plus 10 points of padding,
  // plus kSmallH for the image. For example, a 100-point title gives a 142-point button.
  auto b = ButtonTextColor::CreateImage_Image(NSMakeRect(x, y, 0, kSmallH), NSImage::imageNamed(image));
  b->setImageScaling(NSImageScaleProportionallyDown);
  b->setImagePosition(NSImageLeft);
  b->setFont(NSFont::systemFontOfSize(16));
  SetToolTitle(*b, LocalizedText(key));
  NSRect f = b->frame();
  f.size.width = NSString_MyExtensions::WidthForString(b->title(), 16) + 10 + kSmallH;
  b->setFrame(f);
  b->setTarget(shared_from_this());
  b->setAction(std::move(action));
  setOutlet(name, b);
  return b;
}

// Every tool button gets its title through this helper: first the text, then the blue title
// colour.
void NSHomeWindowController::SetToolTitle(NSButton& button, const std::string& title) {
  button.setTitle(title);
  ButtonTextColor::setTextColor(button, ColorHex("6aa1d4"));
}

void NSHomeWindowController::windowDidLoad() {
  auto w = window();
  w->setTitlebarAppearsTransparent(true);
  w->setBackgroundColor(ColorHex("eef3f7"));
  const NSSize size = w->contentSize();
  // The content size is stored as whole points, and every frame below derives from it. y counts
  // from the bottom: the navigation strip is on top, the tool band at the bottom, and the content
  // card between them.
  View_W_ = static_cast<int32_t>(size.width);
  View_H_ = static_cast<int32_t>(size.height);
  const double W = View_W_, H = View_H_;
  auto content = w->contentView();

  // Navigation strip: name block in the middle, menu strip at the right end
  // (100 wide in the international edition, 50 in the domestic one).
  NavView_ = std::make_shared<NSViewColor>(NSMakeRect(0, H - kNavH, W, kNavH));
  // The logo and the name, the group as wide as the name needs.
  const zk::PlistValue* bundleName = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
  const std::string appName = bundleName ? bundleName->stringValue().value_or("") : "";
  // Example: a name 100 points wide at 17 points gives nameW 110 and a group 156 wide, which
  // starts at x 422 in a 1000-wide window. A missing bundle name leaves an empty label in a group
  // 56 wide.
  const double nameW = NSString_MyExtensions::WidthForString(appName, 17) + 10;
  const double groupW = 26 + nameW + 20;
  AppInfoView_ = std::make_shared<NSViewColor>(NSMakeRect((W - groupW) * 0.5, kNavH - 35, groupW, 30));
  AppLogo_ = std::make_shared<NSImageView>(NSMakeRect(5, (30 - 26) * 0.5, 26, 26));
  AppLogo_->setImage(NSImage::imageNamed("DataRecoveryLogo"));
  AppName_ = std::make_shared<NSTextField>(NSMakeRect(5 + 26 + 5, (30 - 26) * 0.5 - 2, nameW, 26));
  AppName_->setStringValue(appName);
  AppName_->setFont(NSFont::systemFontOfSize(17));
  AppName_->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(120 / 255.0, 120 / 255.0, 120 / 255.0, 1));
  AppName_->setDrawsBackground(false);
  AppName_->setBordered(false);
  AppName_->setBezeled(false);
  AppName_->setEditable(false);
  setOutlet("AppInfoView", AppInfoView_);
  setOutlet("AppLogo", AppLogo_);
  setOutlet("AppName", AppName_);
  AppInfoView_->addSubview(AppLogo_);
  AppInfoView_->addSubview(AppName_);
  // The menu strip: 100 wide in the international edition, 50 in the
  // domestic one, flush right in the strip.
  const double menuW = NSLanguage::shareInstance()->International() != 0 ? 100 : 50;
  MenuView_ = NSHomeWindowMenuView::initWithHomeMenu_PointY_SizeH(static_cast<float>(W), 0, static_cast<float>(kNavH),
                                                                  static_cast<float>(menuW));
  {
    // Held weakly so the menu view's callback does not keep the controller alive.
    std::weak_ptr<NSObject> weakSelf = weak_from_this();
    MenuView_->handlerUpdateLanguage = [weakSelf] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weakSelf.lock())) self->UpdateLanguage();
    };
  }
  NavView_->addSubview(AppInfoView_);
  NavView_->addSubview(MenuView_);
  std::weak_ptr<NSObject> weakHome = weak_from_this();
  // Turns a weak pointer back into the controller. The result is empty once the controller is
  // gone, and every callback below then does nothing.
  auto homeOf = [](const std::weak_ptr<NSObject>& w) {
    return std::dynamic_pointer_cast<NSHomeWindowController>(w.lock());
  };
  NavView_->handlerMouseDown = [weakHome, homeOf](NSEvent*) {
    if (auto self = homeOf(weakHome)) self->HidePersonalCenter();
  };
  // The account strip directly left of the menu strip; the personal centre
  // under the strip's right end, hidden until the strip asks for it.
  if (AccountAreaMaker()) {
    // The strip's frame depends on where the menu strip ended up, so the menu is made first. The
    // centre is 320 by 270, 50 from the right edge, and its top reaches 20 points above the
    // content area into the navigation strip.
    const double menuX = MenuView_->frame().origin.x;
    AccountArea_ = AccountAreaMaker()(NSMakeRect(menuX - 240, 0, 240, kNavH),
                                      NSMakeRect(W - 370, (H - kNavH) - 250, 320, 270));
  }
  if (AccountArea_) {
    NavView_->addSubview(AccountArea_->strip());
    AccountArea_->centre()->setHidden(true);
    AccountArea_->setHandlerPersonalCenter([weakHome, homeOf] {
      if (auto self = homeOf(weakHome)) self->TogglePersonalCenter();
    });
  }

  // The content card and the four pages, parked to the right except page 0.
  ContentView_ = home_nib::Card(*this, "ContentView", NSMakeRect(10, kToolH, W - 20, H - kToolH - kNavH));
  const double CW = W - 20, CH = H - kToolH - kNavH;
  // Pages sit 10 points inside the card. The scan page below uses a 5-point inset instead, which
  // is why its slide ends at x 5 and the other pages' slides end at x 10.
  const NSRect pageFrame = NSMakeRect(10, 10, CW - 20, CH - 20);
  SelectScanDiskScrollView_ = NSSelectScanDiskScrollView::Create(pageFrame);
  std::weak_ptr<NSObject> weak = weak_from_this();
  // Picking a disk sets it on the shared scan object and also keeps it in ScanDiskModel_, which
  // NextBtEvent and the page flow read.
  SelectScanDiskScrollView_->handlerSelectScanDisk = [weak](std::shared_ptr<NSDiskModel> disk) {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
      self->ScanObject()->setScanDisk(disk);
      self->ScanDiskModel_ = disk;
    }
  };
  SelectScanDiskScrollView_->handlerSelectCell = [weak] {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->HidePersonalCenter();
  };
  SelectScanModeView_ = NSSelectScanModeView::Create(pageFrame);
  SelectScanFileTypeView_ = NSSelectScanFileTypeView::Create(pageFrame);
  ContentView_->addSubview(SelectScanDiskScrollView_);
  // The hidden pages wait one content width to the left, out of sight.
  for (auto page : std::initializer_list<std::shared_ptr<NSView>>{SelectScanModeView_, SelectScanFileTypeView_}) {
    MoveX(page, -CW, false);
    ContentView_->addSubview(page);
  }
  if (ScanPageMaker()) {
    // With no maker, or a maker that returns null, page 3 has no view: PageView(3) is null, slides
    // to it do nothing, and the scan calls are skipped.
    ScanFileView_ = ScanPageMaker()(NSMakeRect(5, 5, CW - 10, CH - 10));
    if (ScanFileView_) {
      MoveX(ScanFileView_->view(), -CW, false);
      ContentView_->addSubview(ScanFileView_->view());
      NSHomeScanPage::Handlers handlers;
      handlers.scanEnd = [weak] {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
          NSLog("【日志】[首页] 扫描结束 %llu", static_cast<unsigned long long>(self->ScanFileNum_));
          // The end of a scan brings back the way home and the save button, which ScanBtEvent
          // hides while the scan runs.
          self->BackHomeBt_->setHidden(false);
          self->SaveScanBt_->setHidden(false);
        }
      };
      handlers.scanFileNum = [weak](int64_t count) {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
          // A negative count from the page is clamped to 0 before the unsigned store.
          self->ScanFileNum_ = static_cast<uint64_t>(std::max<int64_t>(0, count));
          self->UpdateScanFileNumInfo();
        }
      };
      handlers.selectFileNum = [weak](int64_t count, int64_t bytes) {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
          self->SelectFileNum_ = static_cast<uint64_t>(std::max<int64_t>(0, count));
          self->SelectFileSize_ = static_cast<uint64_t>(std::max<int64_t>(0, bytes));
          self->UpdateSelectFilsInfo();
        }
      };
      ScanFileView_->setHandlers(std::move(handlers));
    }
  }

  // The tool bar band: one tool bar per page and the large buttons, all
  // three at one place on the blue button face.
  ToolView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, kToolH));
  // The three large buttons share one frame at the band's right end, 10 from the edge and centred
  // in height: x 830, y 10 in a 1000-wide window. Only the current page's button is visible.
  const NSRect big = NSMakeRect(W - (kBigW + 10), (kToolH - kBigH) * 0.5, kBigW, kBigH);
  NextBt_ = MainButton("NextBt", "NextBt", big, ZK_SEL(NSHomeWindowController, NextBtEvent));
  ScanBt_ = MainButton("ScanBt", "ScanBt", big, ZK_SEL(NSHomeWindowController, ScanBtEvent));
  RecvoeryBt_ = MainButton("RecvoeryBt", "RecoveryBt", big, ZK_SEL(NSHomeWindowController, RecvoeryBtEvent));
  // Each page's tool bar fills the band to the left of the large button, 180 points narrower than
  // the band.
  const NSRect bar = NSMakeRect(0, 0, W - (kBigW + 20), kToolH);
  SelectScanDiskToolView_ = std::make_shared<NSViewColor>(bar);
  SelectScanModeToolView_ = std::make_shared<NSViewColor>(bar);
  SelectScanFileToolView_ = std::make_shared<NSViewColor>(bar);
  SelectRecvoeryToolView_ = std::make_shared<NSViewColor>(bar);
  // Small buttons are centred in the 70-high band: y = (70 - 32) / 2 = 19.
  const double y = (bar.size.height - kSmallH) * 0.5;
  InputScanBt_ = ToolButton("InputScanBt", "导入扫描记录", "InputScanBt", 10, y,
                            ZK_SEL(NSHomeWindowController, InputScanBtEvent));
  BackSelectScanDiskBt_ = ToolButton("BackSelectScanDiskBt", "BackBt", "BackBt", 10, y,
                                     ZK_SEL(NSHomeWindowController, BackSelectScanDiskBtEvent));
  BackSelectScanModeBt_ = ToolButton("BackSelectScanModeBt", "BackBt", "BackBt", 10, y,
                                     ZK_SEL(NSHomeWindowController, BackSelectScanModeBtEvent));
  // Sits 20 points right of the back button on the same bar, so its x is read after the back
  // button has been sized.
  ScanRangeBt_ = ToolButton("ScanRangeBt", "扫描范围设置", "ScanRange", NSMaxX(BackSelectScanModeBt_->frame()) + 20, y,
                            ZK_SEL(NSHomeWindowController, ScanRangeBtEvent));
  BackHomeBt_ = ToolButton("BackHomeBt", "BackHomeBt", "BackHomeBt", 10, y,
                           ZK_SEL(NSHomeWindowController, BackHomeBtEvent));
  // The way home names the page it leads to in full: its width follows the
  // title in the button's own font (as a language change lays it out; the
  // smaller standard size cut "Back to home" to "Back…home"), its tool tip
  // repeats the title, and a title that still does not fit loses its middle.
  {
    NSRect f = BackHomeBt_->frame();
    f.size.width =
        NSString_MyExtensions::WidthForString(BackHomeBt_->title(), BackHomeBt_->font()->pointSize()) + 20 + kSmallH;
    BackHomeBt_->setFrame(f);
    BackHomeBt_->setToolTip(BackHomeBt_->title());
    BackHomeBt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  }
  // Follows the way home on the scan tool bar, so its x is read only after the way home's width
  // has been set above.
  SaveScanBt_ = ToolButton("SaveScanBt", "SaveScanBt", "SaveScanBt", NSMaxX(BackHomeBt_->frame()) + 20, y,
                           ZK_SEL(NSHomeWindowController, SaveScanBtEvent));
  SelectScanDiskToolView_->addSubview(InputScanBt_);
  SelectScanModeToolView_->addSubview(BackSelectScanDiskBt_);
  SelectScanFileToolView_->addSubview(BackSelectScanModeBt_);
  SelectScanFileToolView_->addSubview(ScanRangeBt_);
  // The two counter lines against the scan tool bar's right edge, empty
  // until the scan page reports.
  ScanFileNumTitle_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(bar.size.width - 350, kToolH - 28, 350, 18));
  ScanFileNumTitle_->setFont(NSFont::boldSystemFontOfSize(13));
  ScanFileNumTitle_->setAlignment(NSTextAlignmentLeft);
  SelectRecoveryFileNumTitle_ =
      NSTextFieldExpansion::CreateLabel(NSMakeRect(bar.size.width - 350, kToolH - 28 - 28, 350, 18));
  SelectRecoveryFileNumTitle_->setFont(NSFont::systemFontOfSize(13));
  ScanFileNumTitle_->setStringValue("");
  SelectRecoveryFileNumTitle_->setStringValue("");
  setOutlet("ScanFileNumTitle", ScanFileNumTitle_);
  setOutlet("SelectRecoveryFileNumTitle", SelectRecoveryFileNumTitle_);
  PlaceCounters();
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{BackHomeBt_, SaveScanBt_, ScanFileNumTitle_,
                                                                SelectRecoveryFileNumTitle_})
    SelectRecvoeryToolView_->addSubview(v);
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{SelectScanDiskToolView_, SelectScanModeToolView_,
                                                                SelectScanFileToolView_, SelectRecvoeryToolView_,
                                                                NextBt_, ScanBt_, RecvoeryBt_})
    ToolView_->addSubview(v);
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{SelectScanModeToolView_, SelectScanFileToolView_,
                                                                SelectRecvoeryToolView_})
    MoveX(v, 0, false);
  // Page 0 starts with only the next button visible.
  ScanBt_->setHidden(true);
  RecvoeryBt_->setHidden(true);

  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{NavView_, ContentView_, ToolView_})
    content->addSubview(v);
  // The personal centre is the last subview, above everything else.
  if (AccountArea_) content->addSubview(AccountArea_->centre());
  setOutlet("NavView", NavView_);
  setOutlet("ToolView", ToolView_);

  // The close box quits through the same path as the quit item.
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSHomeWindowController, CloseBtEvent));
  // Starts on page 0 directly, without setEScanViewType, since no page is leaving.
  eScanViewType_ = 0;
  w->setDelegate(std::dynamic_pointer_cast<NSHomeWindowController>(shared_from_this()));
}

void NSHomeWindowController::ResizeView() {
  // Before the window loads none of these views exist, so nothing is done.
  if (!isWindowLoaded()) return;
  const NSSize size = window()->contentSize();
  View_W_ = static_cast<int32_t>(size.width);
  View_H_ = static_cast<int32_t>(size.height);
  const double W = View_W_, H = View_H_;
  NSRect nav = NavView_->frame();
  // Heights stay as they were built; only widths and positions follow the new content size.
  NavView_->setFrame(NSMakeRect(0, H - nav.size.height, W, nav.size.height));
  const double NW = W, NH = nav.size.height;
  NSRect info = AppInfoView_->frame();
  AppInfoView_->setFrameOrigin(NSMakePoint((NW - info.size.width) / 2, NH - info.size.height - 5));
  NSRect menu = MenuView_->frame();
  MenuView_->setFrameOrigin(NSMakePoint(NW - menu.size.width, (NH - menu.size.height) / 2));
  if (AccountArea_) {
    auto strip = AccountArea_->strip();
    const NSRect s = strip->frame();
    strip->setFrameOrigin(NSMakePoint(MenuView_->frame().origin.x - s.size.width, s.origin.y));
    auto centre = AccountArea_->centre();
    const NSSize c = centre->frame().size;
    // The centre keeps 50 points from the right edge, and its top reaches 15 points up into the
    // navigation strip.
    centre->setFrameOrigin(NSMakePoint(W - (c.width + 50), NavView_->frame().origin.y - c.height + 15));
  }
  ToolView_->setFrame(NSMakeRect(0, 0, W, ToolView_->frame().size.height));
  const double TW = W, TH = ToolView_->frame().size.height;
  for (auto& b : {NextBt_, ScanBt_, RecvoeryBt_}) {
    const NSSize s = b->frame().size;
    b->setFrameOrigin(NSMakePoint(TW - (s.width + 10), (TH - s.height) / 2));
  }
  for (auto& bar : {SelectScanDiskToolView_, SelectScanModeToolView_, SelectScanFileToolView_}) {
    NSRect f = bar->frame();
    // Bars keep their x, which may be parked or mid-slide, and take the width left of the large
    // button.
    bar->setFrame(NSMakeRect(f.origin.x, f.origin.y, TW - (NextBt_->frame().size.width + 20), TH));
  }
  NSRect rec = SelectRecvoeryToolView_->frame();
  rec.size.width = TW - (RecvoeryBt_->frame().size.width + 20);
  SelectRecvoeryToolView_->setFrame(rec);
  PlaceCounters();
  NSRect card = ContentView_->frame();
  const double CH = H - TH - NH;
  ContentView_->setFrame(NSMakeRect(10, card.origin.y, W - 20, CH));
  const double CW = W - 20;
  for (auto page : std::initializer_list<std::shared_ptr<NSView>>{SelectScanDiskScrollView_, SelectScanModeView_,
                                                                   SelectScanFileTypeView_}) {
    NSRect f = page->frame();
    // Pages keep their x, so parked pages stay parked and only their size changes.
    page->setFrame(NSMakeRect(f.origin.x, f.origin.y, CW - 20, CH - 20));
  }
  if (ScanFileView_) {
    NSRect f = ScanFileView_->view()->frame();
    ScanFileView_->view()->setFrame(NSMakeRect(f.origin.x, f.origin.y, CW - 10, CH - 10));
  }
}

void NSHomeWindowController::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  // Every button is retitled and resized in the same order windowDidLoad laid them out, because
  // later positions depend on earlier widths. The save button follows the way home, and the range
  // button follows its back button.
  const double y = (SelectScanDiskToolView_->frame().size.height - kSmallH) * 0.5;
  auto width16 = [](const std::string& title) { return NSString_MyExtensions::WidthForString(title, 16) + 10 + kSmallH; };
  auto ownSize = [](const NSButton& b) {
    // A button without a font is measured at the system's standard size.
    return static_cast<float>(b.font() ? b.font()->pointSize() : NSFont::systemFontSize());
  };
  auto white = [](NSButton& b, const char* key) {
    b.setTitle(LocalizedText(key));
    ButtonTextColor::setTextColor(b, NSColor::whiteColor());
  };
  white(*RecvoeryBt_, "RecoveryBt");
  {
    const std::string title = LocalizedText("BackHomeBt");
    NSRect f = BackHomeBt_->frame();
    f.size.width = NSString_MyExtensions::WidthForString(title, ownSize(*BackHomeBt_)) + 20 + kSmallH;
    BackHomeBt_->setFrame(f);
    SetToolTitle(*BackHomeBt_, title);
    BackHomeBt_->setToolTip(title);
  }
  white(*NextBt_, "NextBt");
  {
    const std::string title = LocalizedText("导入扫描记录");
    InputScanBt_->setFrame(NSMakeRect(10, y, width16(title), kSmallH));
    SetToolTitle(*InputScanBt_, title);
  }
  {
    const std::string title = LocalizedText("SaveScanBt");
    const NSRect home = BackHomeBt_->frame();
    SaveScanBt_->setFrame(NSMakeRect(NSMaxX(home) + 10, SaveScanBt_->frame().origin.y, width16(title), kSmallH));
    SetToolTitle(*SaveScanBt_, title);
  }
  for (auto& back : {BackSelectScanDiskBt_, BackSelectScanModeBt_}) {
    const std::string title = LocalizedText("BackBt");
    NSRect f = back->frame();
    const double imageW = back->image() ? back->image()->size().width : 0;
    // Back buttons add their image's own width rather than kSmallH. With no image, only the 10
    // points of padding remain.
    f.size.width = NSString_MyExtensions::WidthForString(title, ownSize(*back)) + imageW + 10;
    back->setFrame(f);
    SetToolTitle(*back, title);
  }
  {
    const std::string title = LocalizedText("扫描范围设置");
    ScanRangeBt_->setFrame(NSMakeRect(NSMaxX(BackSelectScanModeBt_->frame()) + 20, y, width16(title), kSmallH));
    SetToolTitle(*ScanRangeBt_, title);
  }
  white(*ScanBt_, "ScanBt");
  // The counters are placed after the save button has its new width, since their x depends on it.
  PlaceCounters();
  UpdateScanFileNumInfo();
  UpdateSelectFilsInfo();
  if (AccountArea_) AccountArea_->UpdateLanguage();
  SelectScanDiskScrollView_->UpdateLanguage();
  SelectScanModeView_->UpdateLanguage();
  SelectScanFileTypeView_->UpdateLanguage();
  if (ScanFileView_) ScanFileView_->UpdateLanguage();
  // The application's listener runs after all of the home window's own views have been
  // relocalized.
  if (LanguageListener()) LanguageListener()();
  if (auto range = NSScanRangeSetWindow::shareInstance(); range->isWindowLoaded()) range->UpdateLanguage();
}

void NSHomeWindowController::PlaceCounters() {
  // Against the scan tool bar's right edge, 350 wide, but never under the
  // save button when its title is long in the language shown.
  const double TW = SelectRecvoeryToolView_->frame().size.width;
  // Example: an 820-wide bar gives x 470 and width 350. If the save button ends at 500, the
  // counters start at 510 and shrink to 310 wide; a negative width is held at 0.
  const double x = std::max(TW - 350, NSMaxX(SaveScanBt_->frame()) + 10);
  for (auto& t : {ScanFileNumTitle_, SelectRecoveryFileNumTitle_}) {
    NSRect f = t->frame();
    t->setFrame(NSMakeRect(x, f.origin.y, std::max(0.0, TW - x), f.size.height));
  }
}

void NSHomeWindowController::UpdateScanFileNumInfo() {
  ScanFileNumTitle_->setStringValue(LocalizedFormat("已扫描到文件: %llu", ScanFileNum_));
}

void NSHomeWindowController::UpdateSelectFilsInfo() {
  // "Ticked: <count> files, in all: <size>", the count and the size in red.
  const std::string lead = LocalizedText("已勾选: ");
  const std::string count = zk::Format("%llu", SelectFileNum_);
  const std::string link = LocalizedText("个，合计: ");
  const std::string size = NSString_MyExtensions::byte(SelectFileSize_);
  NSAttributedString text(zk::Format("%@%@%@%@", lead, count, link, size));
  // Colour ranges are counted in the attributed string's own length units rather than std::string
  // bytes, so localized non-ASCII text still gets the right spans. Example: a lead of 8 units and
  // the count "12" make the first red range (8, 2), and the size's range starts after lead, count
  // and link together.
  auto units = [](const std::string& t) { return NSAttributedString(t).length(); };
  text.addForegroundColor(NSColor::blackColor(), NSMakeRange(0, text.length()));
  text.addForegroundColor(NSColor::redColor(), NSMakeRange(units(lead), units(count)));
  text.addForegroundColor(NSColor::redColor(), NSMakeRange(units(lead) + units(count) + units(link), units(size)));
  SelectRecoveryFileNumTitle_->setAttributedStringValue(text);
}

// --- page flow -------------------------------------------------------------

void NSHomeWindowController::MoveX(const std::shared_ptr<NSView>& view, double x, bool show) {
  // A null view is ignored. Otherwise the view jumps to x and its visibility is set at once, with
  // no animation.
  if (!view) return;
  NSRect f = view->frame();
  f.origin.x = x;
  view->setFrame(f);
  view->setHidden(!show);
}

std::shared_ptr<NSView> NSHomeWindowController::PageView(int64_t page) const {
  switch (page) {
    case 0: return SelectScanDiskScrollView_;
    case 1: return SelectScanModeView_;
    case 2: return SelectScanFileTypeView_;
    // Page 3 maps to no view when there is no scan page.
    case 3: return ScanFileView_ ? ScanFileView_->view() : nullptr;
  }
  return nullptr;
}

std::shared_ptr<NSView> NSHomeWindowController::PageToolBar(int64_t page) const {
  switch (page) {
    case 0: return SelectScanDiskToolView_;
    case 1: return SelectScanModeToolView_;
    case 2: return SelectScanFileToolView_;
    case 3: return SelectRecvoeryToolView_;
  }
  return nullptr;
}

std::shared_ptr<NSButton> NSHomeWindowController::PageButton(int64_t page) const {
  // Pages 0 and 1 use the next button, page 2 the scan button, and page 3 or any other value the
  // recovery button.
  return page <= 1 ? NextBt_ : page == 2 ? ScanBt_ : RecvoeryBt_;
}

void NSHomeWindowController::Animate(const std::shared_ptr<NSView>& view, NSRect start, NSRect end, double duration,
                                     bool in) {
  if (!view) return;
  // A view still sliding from an earlier switch stops where it stands, so
  // the end of that slide cannot hide or move it afterwards.
  if (auto it = Animations_.find(view.get()); it != Animations_.end()) {
    if (auto running = it->second.lock()) running->stopAnimation();
    Animations_.erase(it);
  }
  // Fades in or out while the frame moves. The animation is non-blocking, so this call returns at
  // once and the slide runs on.
  NSViewAnimationDictionary d;
  d[NSViewAnimationTargetKey] = view;
  d[NSViewAnimationEffectKey] = in ? NSViewAnimationFadeInEffect : NSViewAnimationFadeOutEffect;
  d[NSViewAnimationStartFrameKey] = start;
  d[NSViewAnimationEndFrameKey] = end;
  auto animation = NSViewAnimation::initWithViewAnimations({d});
  animation->setDuration(duration);
  animation->setAnimationBlockingMode(NSAnimationNonblocking);
  // Kept weakly under the view's address so a later switch can stop this animation. An entry whose
  // animation has already gone is erased the next time that view slides.
  Animations_[view.get()] = animation;
  animation->startAnimation();
}

void NSHomeWindowController::ViewAnimationIn_StartFrame_EndRect_Duration(const std::shared_ptr<NSView>& view,
                                                                         NSRect start, NSRect end, double duration) {
  Animate(view, start, end, duration, true);
}

void NSHomeWindowController::ViewAnimationOut_StartFrame_EndRect_Duration(const std::shared_ptr<NSView>& view,
                                                                          NSRect start, NSRect end, double duration) {
  Animate(view, start, end, duration, false);
}

void NSHomeWindowController::SlideOut(const std::shared_ptr<NSView>& view, double endX) {
  if (!view) return;
  // Slides from wherever the view stands now, fading out on the way.
  const NSRect from = view->frame();
  NSRect to = from;
  to.origin.x = endX;
  ViewAnimationOut_StartFrame_EndRect_Duration(view, from, to, kSlideSeconds);
}

void NSHomeWindowController::SlideIn(const std::shared_ptr<NSView>& view, double startX, double endX) {
  if (!view) return;
  // The view first takes startX, then slides to endX while fading in.
  NSRect from = view->frame();
  from.origin.x = startX;
  NSRect to = from;
  to.origin.x = endX;
  ViewAnimationIn_StartFrame_EndRect_Duration(view, from, to, kSlideSeconds);
}

// Stops every running slide and forgets it, then sets every page view and tool bar back to full
// opacity so none stays partly faded.
void NSHomeWindowController::StopSlides() {
  for (auto& [view, weak] : Animations_)
    if (auto running = weak.lock()) running->stopAnimation();
  Animations_.clear();
  for (int64_t p = 0; p <= 3; ++p)
    for (auto v : {PageView(p), PageToolBar(p)})
      if (v) v->setAlphaValue(1);
}

// Moves to page n. An unchanged value does nothing, and a value outside 0-3 is only stored. Going
// from 3 to 0 resets everything at once; the other allowed moves slide both the page view and its
// tool bar.
void NSHomeWindowController::setEScanViewType(int64_t n) {
  const int64_t c = eScanViewType_;
  if (n == c) return;
  NSLog("【日志】[首页] 页面 %lld -> %lld", static_cast<long long>(c), static_cast<long long>(n));
  if (n < 0 || n > 3) {
    eScanViewType_ = n;
    return;
  }
  const double CW = ContentView_->frame().size.width;
  const double TW = ToolView_->frame().size.width;
  if (n == 0 && c == 3) {
    // Straight home from the scan page, at once.
    StopSlides();
    MoveX(SelectScanDiskToolView_, 0, true);
    SelectRecvoeryToolView_->setHidden(true);
    NextBt_->setHidden(false);
    ScanBt_->setHidden(true);
    RecvoeryBt_->setHidden(true);
    MoveX(SelectScanDiskScrollView_, 10, true);
    // Pages 1 to 3 are parked one content width to the right and hidden.
    for (int64_t p = 1; p <= 3; ++p) MoveX(PageView(p), CW, false);
    eScanViewType_ = 0;
    return;
  }
  // Page 0 is reached by sliding only from pages 1 and 2. From any other value the new page is
  // stored and no view moves.
  if (n == 0 && c != 1 && c != 2) {
    eScanViewType_ = n;
    return;
  }
  if (n == 2) {
    // Every arrival on page 2 resets the deep-scan range to the whole disk, from 0 to its media
    // size (0 when no disk is chosen). The range button shows only in deep mode.
    DeepScanStartPoint_ = 0;
    DeepScanEndPoint_ = ScanDiskModel_ ? static_cast<int64_t>(ScanDiskModel_->DAMediaSize().value_or(0)) : 0;
    ScanRangeBt_->setHidden(ScanMode_ != zk::scan::kDeepScan);
  }
  // Which page leaves: the pages of the table, a value outside 0-3 counting
  // as the page the move is defined from.
  int64_t from = c;
  // Examples: reaching 1 from 2 keeps 2 as the origin, while any other start counts as 0. Reaching
  // 2 counts as coming from 1 unless it comes from 0. Reaching 3 always counts as coming from 2,
  // so ShowImported's jump from page 0 slides out page 2, which is already hidden.
  if (n == 1 && from != 2) from = 0;
  if (n == 2 && from != 0) from = 1;
  if (n == 3) from = 2;
  // Forward moves leave to the left and come in from the right; the way
  // back runs the other way.
  const double dir = n > from ? 1 : -1;
  // Example, 0 to 1: page 0's bar and view leave to -TW and -CW, and page 1's come from TW and CW
  // to 0 and 10. The move from 2 to 1 mirrors this with dir -1.
  SlideOut(PageToolBar(from), -dir * TW);
  SlideOut(PageView(from), -dir * CW);
  if (n == 3) {
    // Page 3 always enters from the right and stops at x 5, its inset in the card.
    SlideIn(PageView(n), CW, 5);
    SlideIn(PageToolBar(n), TW, 0);
  } else {
    SlideIn(PageToolBar(n), dir * TW, 0);
    SlideIn(PageView(n), dir * CW, 10);
  }
  // The mode page is given the disk only when entered forward from page 0.
  if (n == 1 && from == 0) SelectScanModeView_->ScanDiskModel(ScanDiskModel_);
  if (n == 2) {
    // ShowScanModelSteps is told whether the user came through the mode page, and every type is
    // ticked again on each arrival.
    SelectScanFileTypeView_->ShowScanModelSteps(from != 0);
    SelectScanFileTypeView_->AllSelect();
  }
  // All large buttons hide during the slide.
  NextBt_->setHidden(true);
  ScanBt_->setHidden(true);
  RecvoeryBt_->setHidden(true);
  // The page's large button comes back when the slide has ended, unless
  // another switch came first: only the current page's button is ever
  // shown, so two buttons never lie on top of each other.
  std::weak_ptr<NSObject> weak = weak_from_this();
  dispatch_get_main_queue()->afterSeconds(kSlideSeconds, [weak, n] {
    auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock());
    if (self && self->eScanViewType_ == n) self->PageButton(n)->setHidden(false);
  });
  // Stored only after the slides have started. The delayed callback compares against this value.
  eScanViewType_ = n;
}

// A one-button sheet on the home window with a localized text and an empty message. Its answer is
// ignored.
void NSHomeWindowController::Sheet(NSAlertStyle style, const std::string& key) {
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setInformativeText(LocalizedText(key));
  alert->setMessageText("");
  alert->setAlertStyle(style);
  alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse) {});
}

std::string NSHomeWindowController::SipHelpURL() {
  // The international edition always gets one help page. The domestic edition picks its page by
  // whether the machine has an Apple CPU.
  if (NSLanguage::shareInstance()->International() != 0)
    return std::string(home_links::kInternationalSite) + "/disable-sip-on-mac.html";
  if (NSTools::shareInstance()->AppleCPU())
    return std::string(home_links::kDomesticSite) + "/course/computer/20210409/769.html";
  return std::string(home_links::kDomesticSite) + "/course/computer/20201110/257.html";
}

// Requires ScanDiskModel_ to be set. A disk offering deleted or formatted scans goes to the mode
// page; any other disk is put into deep mode and goes straight to the type page.
void NSHomeWindowController::ToModeOrTypes() {
  if (ScanDiskModel_->isDeleteScan() || ScanDiskModel_->isFormattedScan()) {
    setEScanViewType(1);
    return;
  }
  ScanObject()->setScanMode(zk::scan::kDeepScan);
  ScanMode_ = zk::scan::kDeepScan;
  setEScanViewType(2);
}

std::shared_ptr<NSScanObject> NSHomeWindowController::ScanObject() {
  // Made on first use and kept for the controller's lifetime. The disk choice and the mode are
  // both set on this same object.
  if (!ScanObject_) ScanObject_ = NSScanObject::init();
  return ScanObject_;
}

void NSHomeWindowController::NextBtEvent(NSObject*) {
  HidePersonalCenter();
  if (eScanViewType_ == 1) {
    // On page 1, the chosen mode is applied first, then any cached record for that mode is
    // offered. Only when no record is taken up does the flow move to page 2 and clear the count
    // line.
    ScanMode_ = SelectScanModeView_->SelectMode();
    ScanObject()->setScanMode(ScanMode_);
    std::weak_ptr<NSObject> weak = weak_from_this();
    isAutoImportScan_ScanModel_handler(ScanDiskModel_, ScanMode_, [weak] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
        self->setEScanViewType(2);
        self->ScanFileNumTitle_->setStringValue("");
      }
    });
    return;
  }
  // Only pages 0 and 1 react here. On other pages the next button is not the one shown.
  if (eScanViewType_ != 0) return;
  if (!ScanDiskModel_) {
    Sheet(NSAlertStyleInformational, "请先选择要恢复磁盘");
    return;
  }
  // Only read states 2, 3 and 4 stop or divert the flow here; any other value goes on.
  switch (ScanDiskModel_->ReadState()) {
    case 3: {
      auto kext = NSKextManager::shareInstance();
      // State 3 moves on only once LoadKext succeeds. Otherwise, a load state of 3 brings up the
      // extension window, and any other failure offers the help page from SipHelpURL.
      if (kext->LoadKext()) {
        ToModeOrTypes();
        return;
      }
      if (kext->EKextLoadState() == 3) {
        NSKextWindow::shareInstance()->showWindow(ContentView_.get());
        return;
      }
      auto alert = std::make_shared<NSAlert>();
      alert->addButtonWithTitle(LocalizedText("查看教程"));
      alert->addButtonWithTitle(LocalizedText("取消"));
      alert->setInformativeText(LocalizedText("HighSierraTitle"));
      alert->setMessageText("");
      alert->setAlertStyle(NSAlertStyleWarning);
      alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse answer) {
        // This handler captures nothing from the controller, so it can still run after the
        // controller is gone.
        if (answer == NSAlertFirstButtonReturn) home_links::OpenURL(SipHelpURL());
      });
      return;
    }
    case 2: Sheet(NSAlertStyleWarning, "ReadDataErr"); return;
    case 4: Sheet(NSAlertStyleWarning, "ConnectError"); return;
    default: {
      // A disk that offers modes goes to the mode page first: its record is
      // offered there, with the mode it was made by. Only a disk that goes
      // straight to the deep scan has its cached deep scan offered here.
      if (ScanDiskModel_->isDeleteScan() || ScanDiskModel_->isFormattedScan()) {
        ToModeOrTypes();
        return;
      }
      std::weak_ptr<NSObject> weak = weak_from_this();
      // Reaches ToModeOrTypes only when no deep record is taken up. An accepted record jumps to
      // page 3 through ImportRecord instead.
      isAutoImportScan_ScanModel_handler(ScanDiskModel_, zk::scan::kDeepScan, [weak] {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->ToModeOrTypes();
      });
      return;
    }
  }
}

void NSHomeWindowController::ScanBtEvent(NSObject*) {
  // The counters are cleared first, even when the scan does not start because no type is ticked.
  ScanFileNum_ = 0;
  SelectFileNum_ = 0;
  SelectFileSize_ = 0;
  UpdateScanFileNumInfo();
  UpdateSelectFilsInfo();
  const std::vector<std::string> types = SelectScanFileTypeView_->FileTypeArray();
  if (types.empty()) {
    Sheet(NSAlertStyleInformational, "SelectRecoverType");
    return;
  }
  if (eScanViewType_ != 2) return;
  BackHomeBt_->setHidden(true);
  SaveScanBt_->setHidden(true);
  // The page switch comes before the scan request, so the scan page is already sliding in when the
  // request reaches it.
  setEScanViewType(3);
  if (!ScanFileView_) return;
  // Formatted and deleted modes scan the chosen types. Any other mode runs the deep scan over the
  // range set on page 2.
  if (ScanMode_ == zk::scan::kFormattedScan) ScanFileView_->FormattedScanDisk_ScanFileType(ScanDiskModel_, types);
  else if (ScanMode_ == zk::scan::kDeletedScan) ScanFileView_->DeleteScanFile_ScanFileType(ScanDiskModel_, types);
  else
    ScanFileView_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(ScanDiskModel_, types, DeepScanStartPoint_,
                                                                 DeepScanEndPoint_);
}

void NSHomeWindowController::RecvoeryBtEvent(NSObject*) {
  HidePersonalCenter();
  if (ScanFileView_) ScanFileView_->RecoveryFile();
}

void NSHomeWindowController::BackSelectScanDiskBtEvent(NSObject*) { setEScanViewType(0); }

void NSHomeWindowController::BackSelectScanModeBtEvent(NSObject*) {
  const bool offersModes = ScanDiskModel_ && (ScanDiskModel_->isDeleteScan() || ScanDiskModel_->isFormattedScan());
  // From page 2, the back button returns to the mode page if the disk offers modes. A disk that
  // went straight to the deep scan goes back to page 0. From any other page it goes to page 1.
  setEScanViewType(offersModes || eScanViewType_ != 2 ? 1 : 0);
}

void NSHomeWindowController::ScanRangeBtEvent(NSObject*) {
  auto range = NSScanRangeSetWindow::shareInstance();
  range->showWindow(nullptr);
  range->SetProgressMin(0);
  // The range's maximum is the current range end, which entering page 2 sets to the disk's media
  // size.
  range->SetProgressMax(static_cast<uint64_t>(DeepScanEndPoint_));
  std::weak_ptr<NSObject> weak = weak_from_this();
  // The chosen range is only stored here; ScanBtEvent passes it to the deep scan.
  range->sethandler([weak](int64_t start, int64_t end) {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
      self->DeepScanStartPoint_ = start;
      self->DeepScanEndPoint_ = end;
    }
  });
}

// --- scan records ------------------------------------------------------------

void NSHomeWindowController::isAutoImportScan_ScanModel_handler(const std::shared_ptr<NSDiskModel>& disk,
                                                                zk::scan::ScanMode mode,
                                                                std::function<void()> handler) {
  // handler runs at once when there is no disk, no record window, no cache folder, or no record
  // worth offering. An offered record either resumes through ImportRecord, without handler, or is
  // deleted before handler runs.
  auto records = RecordWindow();
  if (!disk || !records) {
    handler();
    return;
  }
  auto folder = NSTools::SaveRecordCachePath();
  if (!folder || folder->empty()) {
    handler();
    return;
  }
  // The disk's name is a volume label anyone can set: the cache file is
  // always one safe name inside the cache folder.
  const std::string path = *folder + "/" + ScanRecordFile::CacheFileName(disk->Name());
  using Resumption = ScanRecordFile::Resumption;
  switch (ScanRecordFile::ResumptionOf(path, mode, disk->DAVolumeKind(), disk->Name())) {
    case Resumption::Foreign:
      // A record that does not match this disk and mode is deleted, and the flow goes on as if
      // there had been none.
      zk::paths::RemoveTreeInside(path, *folder);
      [[fallthrough]];
    case Resumption::None:
    case Resumption::Finished:
      handler();
      return;
    case Resumption::Offer:
      break;
  }
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText(LocalizedText("提示"));
  alert->setAlertStyle(NSAlertStyleInformational);
  // While the record window is busy, the user is told so and the flow stops: handler does not run,
  // so the page stays where it was.
  if (records->isOperation()) {
    alert->addButtonWithTitle(LocalizedText("确定"));
    alert->setInformativeText(LocalizedText("正在导入中..."));
    alert->runModal();
    return;
  }
  alert->addButtonWithTitle(LocalizedText("Continue"));
  alert->addButtonWithTitle(LocalizedText("RetScan"));
  alert->setInformativeText(LocalizedText("IsContinue"));
  // Continue resumes the record and skips handler, because the import moves to page 3 itself. Any
  // other answer deletes the cached record and goes on.
  if (alert->runModal() == NSAlertFirstButtonReturn) {
    ImportRecord(path, true);
    return;
  }
  zk::paths::RemoveTreeInside(path, *folder);
  handler();
}

void NSHomeWindowController::ImportRecord(const std::string& path, bool resume) {
  auto records = RecordWindow();
  // Without a record window nothing is imported.
  if (!records) return;
  std::weak_ptr<NSObject> weak = weak_from_this();
  records->InputScanFile(path, [weak, resume](const ScanRecordFile::Imported& record) {
    // The record is copied so the hop to the main queue carries its own record rather than a
    // reference into the caller's call.
    auto copy = std::make_shared<ScanRecordFile::Imported>(record);
    dispatch_async(dispatch_get_main_queue(), [weak, copy, resume] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock()))
        self->ShowImported(*copy, resume);
    });
  });
}

void NSHomeWindowController::ShowImported(const ScanRecordFile::Imported& record, bool resume) {
  // The first three pages, their bars and the scan bar's two buttons are hidden. The way home and
  // the save button come back when the scan page reports the scan's end.
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{
           SelectScanDiskScrollView_, SelectScanModeView_, SelectScanFileTypeView_, SelectScanDiskToolView_,
           SelectScanModeToolView_, SelectScanFileToolView_, BackHomeBt_, SaveScanBt_})
    v->setHidden(true);
  setEScanViewType(3);
  if (!ScanFileView_) return;
  // A resumed deep scan starts a little past where the last one stopped.
  int64_t point = record.current;
  // Example: with a record at byte 1000, the resumed scan starts at 1000 + kResumeSkipBytes. Near
  // INT64_MAX the start is held at INT64_MAX instead of overflowing.
  if (resume) point = point > INT64_MAX - kResumeSkipBytes ? INT64_MAX : point + kResumeSkipBytes;
  ScanFileView_->InputScanFile(record, point);
}

void NSHomeWindowController::InputScanBtEvent(NSObject*) {
  HidePersonalCenter();
  auto panel = NSOpenPanel::openPanel();
  panel->setCanChooseFiles(true);
  panel->setCanChooseDirectories(false);
  panel->setPrompt(LocalizedText("打开"));
  // Only files with the dat extension can be chosen.
  panel->setAllowedFileTypes({"dat"});
  std::weak_ptr<NSObject> weak = weak_from_this();
  panel->beginSheetModalForWindow_completionHandler(window(), [weak, panel](NSModalResponse answer) {
    auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock());
    if (!self || answer != NSModalResponseOK || panel->URLs().empty()) return;
    // Only the first chosen file is imported. A manual import does not resume, so it starts
    // exactly at the record's stored point.
    self->ImportRecord(panel->URLs().front(), false);
  });
}

void NSHomeWindowController::SaveScanBtEvent(NSObject*) {
  HidePersonalCenter();
  // Nothing runs after the save, and the page stays as it is.
  if (ScanFileView_) ScanFileView_->SaveScanData([] {});
}

void NSHomeWindowController::GoHome() {
  if (ScanFileView_) ScanFileView_->ClearData();
  // Coming from page 3, this takes setEScanViewType's immediate-reset path.
  setEScanViewType(0);
}

void NSHomeWindowController::BackHomeBtEvent(NSObject*) {
  HidePersonalCenter();
  // Goes home at once when there is no scan page or nothing would be lost. Otherwise it asks: save
  // then go home, go home without saving, or stay.
  if (!ScanFileView_ || ScanFileView_->isBackHome()) {
    GoHome();
    return;
  }
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("保存"));
  alert->addButtonWithTitle(LocalizedText("返回首页"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setInformativeText(LocalizedText("是否将扫描记录保存后并且返回"));
  alert->setMessageText(LocalizedText("返回首页"));
  alert->setAlertStyle(NSAlertStyleInformational);
  const NSModalResponse answer = alert->runModal();
  if (answer == NSAlertThirdButtonReturn) return;
  if (answer == NSAlertFirstButtonReturn) {
    std::weak_ptr<NSObject> weak = weak_from_this();
    // Goes home only after the save has finished.
    ScanFileView_->SaveScanData([weak] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->GoHome();
    });
    return;
  }
  GoHome();
}

// --- quitting ----------------------------------------------------------------

void NSHomeWindowController::CloseBtEvent(NSObject*) { QuitApp(); }

void NSHomeWindowController::LeaveApplication() {
  // The extension is unloaded before the process exits.
  NSKextManager::shareInstance()->UnLoadKext();
  NSTools::shareInstance()->Exit();
}

void NSHomeWindowController::QuitApp() {
  // On the scan page, a modal question offers saving before quitting. Without a scan page, the
  // save choice simply quits.
  if (eScanViewType_ == 3) {
    auto alert = std::make_shared<NSAlert>();
    alert->addButtonWithTitle(LocalizedText("保存"));
    alert->addButtonWithTitle(LocalizedText("OutApp"));
    alert->addButtonWithTitle(LocalizedText("取消"));
    alert->setInformativeText(LocalizedText("是否将扫描记录保存后并且退出程序"));
    alert->setMessageText(LocalizedText("ExitApp"));
    alert->setAlertStyle(NSAlertStyleInformational);
    const NSModalResponse answer = alert->runModal();
    if (answer == NSAlertThirdButtonReturn) return;
    if (answer == NSAlertFirstButtonReturn && ScanFileView_) {
      // The application ends only once the record has been written.
      ScanFileView_->SaveScanData([] { LeaveApplication(); });
      return;
    }
    LeaveApplication();
    return;
  }
  // Pages 0 to 2: asked as a sheet on the home window.
  HidePersonalCenter();
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setInformativeText(LocalizedText("ExitApp"));
  alert->setMessageText("");
  alert->setAlertStyle(NSAlertStyleInformational);
  // A sheet on the home window, not a modal alert. Only its first button quits.
  alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse answer) {
    if (answer == NSAlertFirstButtonReturn) LeaveApplication();
  });
}
