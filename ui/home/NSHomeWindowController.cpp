#include "ui/home/NSHomeWindowController.h"

#include <algorithm>
#include <mutex>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSAlert.h"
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
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/HomeNibHelpers.h"
#include "ui/home/NSKextWindow.h"
#include "ui/home/NSScanRangeSetWindow.h"

using NSColorExternal::ColorHex;

namespace {

constexpr double kNavH = 45, kToolH = 70, kBigW = 160, kBigH = 50;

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

void NSHomeWindowController::HidePersonalCenter() {
  if (auto centre = PersonalCenterView()) centre->setHidden(true);
}

NSHomeWindowController::NSHomeWindowController() : NSWindowController("NSHomeWindowController") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSHomeWindowController", &BuildHomeNib); });
}

std::shared_ptr<NSButton> NSHomeWindowController::ToolButton(const char* name, const char* fill, NSRect frame,
                                                             SEL action) {
  auto b = home_nib::FlatButton(*this, name, frame, fill, std::move(action));
  b->setFont(NSFont::systemFontOfSize(fill[0] == 'F' ? 14 : 17));
  return b;
}

void NSHomeWindowController::windowDidLoad() {
  auto w = window();
  w->setTitlebarAppearsTransparent(true);
  w->setBackgroundColor(ColorHex("eef3f7"));
  const NSSize size = w->contentSize();
  View_W_ = static_cast<int32_t>(size.width);
  View_H_ = static_cast<int32_t>(size.height);
  const double W = View_W_, H = View_H_;
  auto content = w->contentView();

  // Navigation strip: name block in the middle, menu strip at the right end
  // (100 wide in the international edition, 50 in the domestic one).
  NavView_ = std::make_shared<NSViewColor>(NSMakeRect(0, H - kNavH, W, kNavH));
  AppInfoView_ = std::make_shared<NSViewColor>(NSMakeRect((W - 180) / 2, kNavH - 30 - 5, 180, 30));
  AppLogo_ = std::make_shared<NSImageView>(NSMakeRect(0, 0, 30, 30));
  AppLogo_->setImage(NSImage::imageNamed("AppIcon"));
  AppName_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(36, 4, 144, 22));
  AppName_->setFont(NSFont::boldSystemFontOfSize(16));
  const zk::PlistValue* bundleName = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
  AppName_->setStringValue(bundleName ? bundleName->stringValue().value_or("") : "");
  AppInfoView_->addSubview(AppLogo_);
  AppInfoView_->addSubview(AppName_);
  // The menu strip: 100 wide in the international edition, 50 in the
  // domestic one, flush right in the strip.
  const double menuW = NSLanguage::shareInstance()->International() != 0 ? 100 : 50;
  MenuView_ = NSHomeWindowMenuView::initWithHomeMenu_PointY_SizeH(static_cast<float>(W), 0, static_cast<float>(kNavH),
                                                                  static_cast<float>(menuW));
  {
    std::weak_ptr<NSObject> weakSelf = weak_from_this();
    MenuView_->handlerUpdateLanguage = [weakSelf] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weakSelf.lock())) self->UpdateLanguage();
    };
  }
  NavView_->addSubview(AppInfoView_);
  NavView_->addSubview(MenuView_);
  std::weak_ptr<NSObject> weakHome = weak_from_this();
  auto homeOf = [](const std::weak_ptr<NSObject>& w) {
    return std::dynamic_pointer_cast<NSHomeWindowController>(w.lock());
  };
  NavView_->handlerMouseDown = [weakHome, homeOf](NSEvent*) {
    if (auto self = homeOf(weakHome)) self->HidePersonalCenter();
  };
  // The account strip directly left of the menu strip; the personal centre
  // under the strip's right end, hidden until the strip asks for it.
  if (AccountAreaMaker()) {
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
  const NSRect pageFrame = NSMakeRect(10, 10, CW - 20, CH - 20);
  SelectScanDiskScrollView_ = NSSelectScanDiskScrollView::Create(pageFrame);
  std::weak_ptr<NSObject> weak = weak_from_this();
  SelectScanDiskScrollView_->handlerSelectScanDisk = [weak](std::shared_ptr<NSDiskModel> disk) {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->ScanDiskModel_ = disk;
  };
  SelectScanDiskScrollView_->handlerSelectCell = [weak] {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->HidePersonalCenter();
  };
  SelectScanModeView_ = NSSelectScanModeView::Create(pageFrame);
  SelectScanFileTypeView_ = NSSelectScanFileTypeView::Create(pageFrame);
  ContentView_->addSubview(SelectScanDiskScrollView_);
  for (auto page : std::initializer_list<std::shared_ptr<NSView>>{SelectScanModeView_, SelectScanFileTypeView_}) {
    MoveX(page, CW, false);
    ContentView_->addSubview(page);
  }
  if (ScanPageMaker()) {
    ScanFileView_ = ScanPageMaker()(NSMakeRect(5, 5, CW - 10, CH - 10));
    if (ScanFileView_) {
      MoveX(ScanFileView_->view(), CW, false);
      ContentView_->addSubview(ScanFileView_->view());
      NSHomeScanPage::Handlers handlers;
      handlers.scanEnd = [weak] {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
          NSLog("【日志】[首页] 扫描结束 %llu", static_cast<unsigned long long>(self->ScanFileNum_));
          self->BackHomeBt_->setHidden(false);
          self->SaveScanBt_->setHidden(false);
        }
      };
      handlers.scanFileNum = [weak](int64_t count) {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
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

  // The tool bar band: one tool bar per page and the large buttons.
  ToolView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, kToolH));
  const NSRect big = NSMakeRect(W - (kBigW + 10), (kToolH - kBigH) / 2, kBigW, kBigH);
  NextBt_ = ToolButton("NextBt", "0889FA", big, ZK_SEL(NSHomeWindowController, NextBtEvent));
  ScanBt_ = ToolButton("ScanBt", "0889FA", big, ZK_SEL(NSHomeWindowController, ScanBtEvent));
  RecvoeryBt_ = ToolButton("RecvoeryBt", "0889FA", big, ZK_SEL(NSHomeWindowController, RecvoeryBtEvent));
  const NSRect bar = NSMakeRect(0, 0, W - (kBigW + 20), kToolH);
  SelectScanDiskToolView_ = std::make_shared<NSViewColor>(bar);
  SelectScanModeToolView_ = std::make_shared<NSViewColor>(bar);
  SelectScanFileToolView_ = std::make_shared<NSViewColor>(bar);
  SelectRecvoeryToolView_ = std::make_shared<NSViewColor>(bar);
  const NSRect left = NSMakeRect(10, (kToolH - 40) / 2, 140, 40);
  const NSRect second = NSMakeRect(160, (kToolH - 40) / 2, 140, 40);
  InputScanBt_ = ToolButton("InputScanBt", "FFFFFF", left, ZK_SEL(NSHomeWindowController, InputScanBtEvent));
  BackSelectScanDiskBt_ = ToolButton("BackSelectScanDiskBt", "FFFFFF", left,
                                     ZK_SEL(NSHomeWindowController, BackSelectScanDiskBtEvent));
  BackSelectScanModeBt_ = ToolButton("BackSelectScanModeBt", "FFFFFF", left,
                                     ZK_SEL(NSHomeWindowController, BackSelectScanModeBtEvent));
  ScanRangeBt_ = ToolButton("ScanRangeBt", "FFFFFF", second, ZK_SEL(NSHomeWindowController, ScanRangeBtEvent));
  BackHomeBt_ = ToolButton("BackHomeBt", "FFFFFF", left, ZK_SEL(NSHomeWindowController, BackHomeBtEvent));
  SaveScanBt_ = ToolButton("SaveScanBt", "FFFFFF", second, ZK_SEL(NSHomeWindowController, SaveScanBtEvent));
  SelectScanDiskToolView_->addSubview(InputScanBt_);
  SelectScanModeToolView_->addSubview(BackSelectScanDiskBt_);
  SelectScanFileToolView_->addSubview(BackSelectScanModeBt_);
  SelectScanFileToolView_->addSubview(ScanRangeBt_);
  ScanFileNumTitle_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(bar.size.width - 350, 38, 350, 18));
  SelectRecoveryFileNumTitle_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(bar.size.width - 350, 14, 350, 18));
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{BackHomeBt_, SaveScanBt_, ScanFileNumTitle_,
                                                                SelectRecoveryFileNumTitle_})
    SelectRecvoeryToolView_->addSubview(v);
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{SelectScanDiskToolView_, SelectScanModeToolView_,
                                                                SelectScanFileToolView_, SelectRecvoeryToolView_,
                                                                NextBt_, ScanBt_, RecvoeryBt_})
    ToolView_->addSubview(v);
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{SelectScanModeToolView_, SelectScanFileToolView_,
                                                                SelectRecvoeryToolView_})
    MoveX(v, W, false);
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
  eScanViewType_ = 0;
  w->setDelegate(std::dynamic_pointer_cast<NSHomeWindowController>(shared_from_this()));
  UpdateLanguage();
}

void NSHomeWindowController::ResizeView() {
  if (!isWindowLoaded()) return;
  const NSSize size = window()->contentSize();
  View_W_ = static_cast<int32_t>(size.width);
  View_H_ = static_cast<int32_t>(size.height);
  const double W = View_W_, H = View_H_;
  NSRect nav = NavView_->frame();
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
    bar->setFrame(NSMakeRect(f.origin.x, f.origin.y, TW - (NextBt_->frame().size.width + 20), TH));
  }
  NSRect rec = SelectRecvoeryToolView_->frame();
  rec.size.width = TW - (RecvoeryBt_->frame().size.width + 20);
  SelectRecvoeryToolView_->setFrame(rec);
  for (auto& t : {ScanFileNumTitle_, SelectRecoveryFileNumTitle_}) {
    NSRect f = t->frame();
    t->setFrameOrigin(NSMakePoint(rec.size.width - f.size.width, f.origin.y));
  }
  NSRect card = ContentView_->frame();
  const double CH = H - TH - NH;
  ContentView_->setFrame(NSMakeRect(10, card.origin.y, W - 20, CH));
  const double CW = W - 20;
  for (auto page : std::initializer_list<std::shared_ptr<NSView>>{SelectScanDiskScrollView_, SelectScanModeView_,
                                                                   SelectScanFileTypeView_}) {
    NSRect f = page->frame();
    page->setFrame(NSMakeRect(f.origin.x, f.origin.y, CW - 20, CH - 20));
  }
  if (ScanFileView_) {
    NSRect f = ScanFileView_->view()->frame();
    ScanFileView_->view()->setFrame(NSMakeRect(f.origin.x, f.origin.y, CW - 10, CH - 10));
  }
}

void NSHomeWindowController::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  const struct {
    std::shared_ptr<NSButton> button;
    const char* key;
    bool white;
  } titles[] = {{NextBt_, "下一步", true},          {ScanBt_, "扫描", true},
                {RecvoeryBt_, "恢复", true},        {InputScanBt_, "导入扫描记录", false},
                {BackSelectScanDiskBt_, "上一步", false}, {BackSelectScanModeBt_, "上一步", false},
                {ScanRangeBt_, "扫描范围", false},   {BackHomeBt_, "返回首页", false},
                {SaveScanBt_, "保存扫描记录", false}};
  for (const auto& t : titles) {
    t.button->setTitle(LocalizedText(t.key));
    ButtonTextColor::setTextColor(*t.button, t.white ? NSColor::whiteColor() : ColorHex("0789fa"));
  }
  UpdateScanFileNumInfo();
  UpdateSelectFilsInfo();
  if (AccountArea_) AccountArea_->UpdateLanguage();
  SelectScanDiskScrollView_->UpdateLanguage();
  SelectScanModeView_->UpdateLanguage();
  SelectScanFileTypeView_->UpdateLanguage();
  if (ScanFileView_) ScanFileView_->UpdateLanguage();
  if (LanguageListener()) LanguageListener()();
  if (auto range = NSScanRangeSetWindow::shareInstance(); range->isWindowLoaded()) range->UpdateLanguage();
}

void NSHomeWindowController::UpdateScanFileNumInfo() {
  ScanFileNumTitle_->setStringValue(ScanFileNum_ == 0 ? std::string()
                                                      : LocalizedFormat("ScanFileNumInfo", std::to_string(ScanFileNum_)));
}

void NSHomeWindowController::UpdateSelectFilsInfo() {
  SelectRecoveryFileNumTitle_->setStringValue(
      SelectFileNum_ == 0 ? std::string()
                          : LocalizedFormat("SelectFileNumInfo", std::to_string(SelectFileNum_),
                                            NSString_MyExtensions::byte(SelectFileSize_)));
}

// --- page flow -------------------------------------------------------------

void NSHomeWindowController::MoveX(const std::shared_ptr<NSView>& view, double x, bool show) {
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
  return page <= 1 ? NextBt_ : page == 2 ? ScanBt_ : RecvoeryBt_;
}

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
    MoveX(SelectScanDiskToolView_, 0, true);
    SelectRecvoeryToolView_->setHidden(true);
    NextBt_->setHidden(false);
    ScanBt_->setHidden(true);
    RecvoeryBt_->setHidden(true);
    MoveX(SelectScanDiskScrollView_, 10, true);
    for (int64_t p = 1; p <= 3; ++p) MoveX(PageView(p), CW, false);
    eScanViewType_ = 0;
    return;
  }
  if (n == 0 && c != 1 && c != 2) {
    eScanViewType_ = n;
    return;
  }
  if (n == 2) {
    DeepScanStartPoint_ = 0;
    DeepScanEndPoint_ = ScanDiskModel_ ? static_cast<int64_t>(ScanDiskModel_->DAMediaSize().value_or(0)) : 0;
    ScanRangeBt_->setHidden(ScanMode_ != 1);
  }
  // Which page leaves: the pages of the table, a value outside 0-3 counting
  // as the page the move is defined from.
  int64_t from = c;
  if (n == 1 && from != 2) from = 0;
  if (n == 2 && from != 0) from = 1;
  if (n == 3) from = 2;
  const bool forward = n > from;
  MoveX(PageToolBar(from), forward ? -TW : TW, false);
  MoveX(PageView(from), forward ? -CW : CW, false);
  MoveX(PageView(n), n == 3 ? 5 : 10, true);
  MoveX(PageToolBar(n), 0, true);
  if (n == 1 && from == 0) SelectScanModeView_->ScanDiskModel(ScanDiskModel_);
  if (n == 2) {
    SelectScanFileTypeView_->ShowScanModelSteps(from != 0);
    SelectScanFileTypeView_->AllSelect();
  }
  NextBt_->setHidden(true);
  ScanBt_->setHidden(true);
  RecvoeryBt_->setHidden(true);
  // The page's large button comes back when the slide would have ended,
  // unless another switch came first: only the current page's button is
  // ever shown, so two buttons never lie on top of each other.
  std::weak_ptr<NSObject> weak = weak_from_this();
  dispatch_get_main_queue()->afterSeconds(0.3, [weak, n] {
    auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock());
    if (self && self->eScanViewType_ == n) self->PageButton(n)->setHidden(false);
  });
  eScanViewType_ = n;
}

void NSHomeWindowController::Sheet(NSAlertStyle style, const std::string& key) {
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setInformativeText(LocalizedText(key));
  alert->setMessageText("");
  alert->setAlertStyle(style);
  alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse) {});
}

std::string NSHomeWindowController::SipHelpURL() {
  if (NSLanguage::shareInstance()->International() != 0)
    return std::string(home_links::kInternationalSite) + "/disable-sip-on-mac.html";
  if (NSTools::shareInstance()->AppleCPU())
    return std::string(home_links::kDomesticSite) + "/course/computer/20210409/769.html";
  return std::string(home_links::kDomesticSite) + "/course/computer/20201110/257.html";
}

void NSHomeWindowController::ToModeOrTypes() {
  if (ScanDiskModel_->isDeleteScan() || ScanDiskModel_->isFormattedScan()) {
    setEScanViewType(1);
    return;
  }
  ScanMode_ = 1;
  setEScanViewType(2);
}

void NSHomeWindowController::NextBtEvent(NSObject*) {
  HidePersonalCenter();
  if (eScanViewType_ == 1) {
    ScanMode_ = SelectScanModeView_->SelectMode();
    std::weak_ptr<NSObject> weak = weak_from_this();
    isAutoImportScan_ScanModel_handler(ScanDiskModel_, ScanMode_, [weak] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
        self->setEScanViewType(2);
        self->ScanFileNumTitle_->setStringValue("");
      }
    });
    return;
  }
  if (eScanViewType_ != 0) return;
  if (!ScanDiskModel_) {
    Sheet(NSAlertStyleInformational, "请先选择要恢复磁盘");
    return;
  }
  switch (ScanDiskModel_->ReadState()) {
    case 3: {
      auto kext = NSKextManager::shareInstance();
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
      isAutoImportScan_ScanModel_handler(ScanDiskModel_, 1, [weak] {
        if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) self->ToModeOrTypes();
      });
      return;
    }
  }
}

void NSHomeWindowController::ScanBtEvent(NSObject*) {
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
  setEScanViewType(3);
  if (!ScanFileView_) return;
  if (ScanMode_ == 2) ScanFileView_->FormattedScanDisk_ScanFileType(ScanDiskModel_, types);
  else if (ScanMode_ == 0) ScanFileView_->DeleteScanFile_ScanFileType(ScanDiskModel_, types);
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
  setEScanViewType(offersModes || eScanViewType_ != 2 ? 1 : 0);
}

void NSHomeWindowController::ScanRangeBtEvent(NSObject*) {
  auto range = NSScanRangeSetWindow::shareInstance();
  range->showWindow(nullptr);
  range->SetProgressMin(0);
  range->SetProgressMax(static_cast<uint64_t>(DeepScanEndPoint_));
  std::weak_ptr<NSObject> weak = weak_from_this();
  range->sethandler([weak](int64_t start, int64_t end) {
    if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock())) {
      self->DeepScanStartPoint_ = start;
      self->DeepScanEndPoint_ = end;
    }
  });
}

// --- scan records ------------------------------------------------------------

void NSHomeWindowController::isAutoImportScan_ScanModel_handler(const std::shared_ptr<NSDiskModel>& disk,
                                                                int64_t mode, std::function<void()> handler) {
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
  auto record = zk::ReadPlistDictionary(path);
  const zk::PlistValue* info = record ? record->get("DiskInfo") : nullptr;
  if (!info) {
    handler();
    return;
  }
  auto text = [info](const char* key) -> std::optional<std::string> {
    const zk::PlistValue* v = info->get(key);
    return v ? v->stringValue() : std::nullopt;
  };
  if (text("RecoveryType") != ScanRecordFile::RecoveryType(mode)) {
    handler();
    return;
  }
  if (text("VolumeKind") != disk->DAVolumeKind() || text("MediaName") != disk->Name()) {
    zk::paths::RemoveTreeInside(path, *folder);
    handler();
    return;
  }
  // A deep scan that reached its end offset is finished: there is nothing to
  // continue, and it is not offered as if there were.
  if (mode == 1) {
    const auto current = text("ScanCurrentPost"), end = text("EndScanPoint");
    const int64_t c = current ? zk::LongLongValue(*current) : 0;
    const int64_t e = end ? zk::LongLongValue(*end) : 0;
    if (e > 0 && c >= e) {
      handler();
      return;
    }
  }
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText(LocalizedText("提示"));
  alert->setAlertStyle(NSAlertStyleInformational);
  if (records->isOperation()) {
    alert->addButtonWithTitle(LocalizedText("确定"));
    alert->setInformativeText(LocalizedText("正在导入中..."));
    alert->runModal();
    return;
  }
  alert->addButtonWithTitle(LocalizedText("Continue"));
  alert->addButtonWithTitle(LocalizedText("RetScan"));
  alert->setInformativeText(LocalizedText("IsContinue"));
  if (alert->runModal() == NSAlertFirstButtonReturn) {
    ImportRecord(path, true);
    return;
  }
  zk::paths::RemoveTreeInside(path, *folder);
  handler();
}

void NSHomeWindowController::ImportRecord(const std::string& path, bool resume) {
  auto records = RecordWindow();
  if (!records) return;
  std::weak_ptr<NSObject> weak = weak_from_this();
  records->InputScanFile(path, [weak, resume](const ScanRecordFile::Imported& record) {
    auto copy = std::make_shared<ScanRecordFile::Imported>(record);
    dispatch_async(dispatch_get_main_queue(), [weak, copy, resume] {
      if (auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock()))
        self->ShowImported(*copy, resume);
    });
  });
}

void NSHomeWindowController::ShowImported(const ScanRecordFile::Imported& record, bool resume) {
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{
           SelectScanDiskScrollView_, SelectScanModeView_, SelectScanFileTypeView_, SelectScanDiskToolView_,
           SelectScanModeToolView_, SelectScanFileToolView_, BackHomeBt_, SaveScanBt_})
    v->setHidden(true);
  setEScanViewType(3);
  if (!ScanFileView_) return;
  // A resumed deep scan starts a little past where the last one stopped.
  int64_t point = record.current;
  if (resume) point = point > INT64_MAX - kResumeSkipBytes ? INT64_MAX : point + kResumeSkipBytes;
  ScanFileView_->InputScanFile(record, point);
}

void NSHomeWindowController::InputScanBtEvent(NSObject*) {
  HidePersonalCenter();
  auto panel = NSOpenPanel::openPanel();
  panel->setCanChooseFiles(true);
  panel->setCanChooseDirectories(false);
  panel->setPrompt(LocalizedText("打开"));
  panel->setAllowedFileTypes({"dat"});
  std::weak_ptr<NSObject> weak = weak_from_this();
  panel->beginSheetModalForWindow_completionHandler(window(), [weak, panel](NSModalResponse answer) {
    auto self = std::dynamic_pointer_cast<NSHomeWindowController>(weak.lock());
    if (!self || answer != NSModalResponseOK || panel->URLs().empty()) return;
    self->ImportRecord(panel->URLs().front(), false);
  });
}

void NSHomeWindowController::SaveScanBtEvent(NSObject*) {
  HidePersonalCenter();
  if (ScanFileView_) ScanFileView_->SaveScanData([] {});
}

void NSHomeWindowController::GoHome() {
  if (ScanFileView_) ScanFileView_->ClearData();
  setEScanViewType(0);
}

void NSHomeWindowController::BackHomeBtEvent(NSObject*) {
  HidePersonalCenter();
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
  NSKextManager::shareInstance()->UnLoadKext();
  NSTools::shareInstance()->Exit();
}

void NSHomeWindowController::QuitApp() {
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
  alert->beginSheetModalForWindow_completionHandler(window(), [](NSModalResponse answer) {
    if (answer == NSAlertFirstButtonReturn) LeaveApplication();
  });
}
