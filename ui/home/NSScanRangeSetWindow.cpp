/*
 * Runs the scan range dialog. BuildRangeNib lays out a card with a two-thumb slider and the start
 * and end fields, and windowDidLoad adds the buttons and their text. The caller seeds the range
 * with SetProgressMin and SetProgressMax, and the latter also sets the disk total. The range is
 * kept in lMinProgress_ and lMaxProgress_ and changes either through the slider (SliderMoved) or
 * through typing (the two input events, which move the slider through MoveSlider). After closing,
 * OK reports the kept range and Cancel the whole disk, both in bytes, through the handler.
 */
#include "ui/home/NSScanRangeSetWindow.h"

#include <limits>

#include "platform/appkit/CALayer.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/foundation/Format.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/home/HomeNibHelpers.h"

using NSColorExternal::ColorHex;

namespace {

std::shared_ptr<NSScanRangeSetWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSScanRangeSetWindow>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildRangeNib(NSWindowController& owner) {
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 460, 250),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto card = home_nib::Card(owner, "ContentView", NSMakeRect(15, 60, 430, 170));
  window->contentView()->addSubview(card);
  auto slider = ZZSlider::init(NSMakeRect(20, 30, 390, 35));
  owner.setOutlet("Preigress", slider);
  card->addSubview(slider);
  // One row per field, start then end: the outlet names of its background, its input and its
  // label, paired with actions[i].
  const char* names[2][3] = {{"InputStartPointView", "StartPointInput", "StartPointText"},
                             {"InputEndPointView", "EndPointInput", "EndPointText"}};
  const SEL actions[2] = {ZK_SEL(NSScanRangeSetWindow, StartPointInputEvent),
                          ZK_SEL(NSScanRangeSetWindow, EndPointInputEvent)};
  for (int i = 0; i < 2; ++i) {
    // The start column sits at x 20 and the end column at 225; each is 185 wide, leaving 20
    // between them on the 430-wide card.
    const double x = i == 0 ? 20 : 225;
    auto back = std::make_shared<NSViewColor>(NSMakeRect(x, 80, 185, 34));
    back->setBackgroundColor(ColorHex("eef3f7"));
    back->setCornerRadius(5);
    owner.setOutlet(names[i][0], back);
    auto input = std::make_shared<NSTextField>(NSMakeRect(8, 5, 169, 24));
    input->setBezeled(false);
    input->setDrawsBackground(false);
    input->setFont(NSFont::systemFontOfSize(14));
    input->setTarget(owner.shared_from_this());
    input->setAction(actions[i]);
    owner.setOutlet(names[i][1], input);
    back->addSubview(input);
    auto label = home_nib::Label(owner, names[i][2], NSMakeRect(x, 125, 185, 22), 15, true);
    card->addSubview(back);
    card->addSubview(label);
  }
  return window;
}

}  // namespace

std::shared_ptr<NSScanRangeSetWindow> NSScanRangeSetWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSScanRangeSetWindow>();
  return shared;
}

void NSScanRangeSetWindow::resetSharedInstance() {
  auto& shared = Shared();
  // Hides a loaded window before the controller is dropped; the next shareInstance builds a fresh
  // one.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSScanRangeSetWindow::NSScanRangeSetWindow() : NSWindowController("NSScanRangeSetWindow") {
  static std::once_flag registered;
  // The builder is looked up by the name given to the base constructor, so the two strings must
  // stay equal. call_once keeps a second construction from registering it again.
  std::call_once(registered, [] { NSNib::registerBuilder("NSScanRangeSetWindow", &BuildRangeNib); });
}

std::function<void(int64_t, int64_t)> NSScanRangeSetWindow::handler() const {
  // Returns a copy taken under the lock, so callers run the handler outside the lock and a handler
  // may call sethandler without deadlock.
  std::lock_guard<std::mutex> hold(lock_);
  return handler_;
}

void NSScanRangeSetWindow::sethandler(std::function<void(int64_t, int64_t)> block) {
  std::lock_guard<std::mutex> hold(lock_);
  handler_ = std::move(block);
}

void NSScanRangeSetWindow::windowDidLoad() {
  auto w = window();
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSScanRangeSetWindow, CloseEvent));
  SmallWindowLook(*w, outletAs<NSViewColor>("ContentView").get());
  // Buttons are placed from the right edge: at width 460, Cancel sits at x 350 and OK at x 235,
  // leaving 15 between them.
  const double width = w->contentSize().width;
  // Flat buttons with centred titles: filled OK, outlined Cancel.
  CancelBt_ = home_nib::FlatButton(*this, "CancelBt", NSMakeRect(width - 110, 10, 100, 35), "FFFFFF",
                                   ZK_SEL(NSScanRangeSetWindow, CancelBtEvent));
  CancelBt_->layer()->setBorderWidth(1);
  CancelBt_->layer()->setBorderColor(ColorHex("0789fa"));
  CancelBt_->setFont(NSFont::systemFontOfSize(14));
  OKBt_ = home_nib::FlatButton(*this, "OKBt", NSMakeRect(width - 110 - 115, 10, 100, 35), "0889FA",
                               ZK_SEL(NSScanRangeSetWindow, OKBtEvent));
  OKBt_->setFont(NSFont::systemFontOfSize(14));
  setOutlet("OKBt", OKBt_);
  setOutlet("CancelBt", CancelBt_);
  w->contentView()->addSubview(CancelBt_);
  w->contentView()->addSubview(OKBt_);
  // Titles are set here because the buttons now exist; before load, UpdateLanguage returns without
  // touching them.
  UpdateLanguage();
}

void NSScanRangeSetWindow::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("扫描范围"));
  OKBt_->setTitle(LocalizedText("确定"));
  ButtonTextColor::setTextColor(*OKBt_, NSColor::whiteColor());
  CancelBt_->setTitle(LocalizedText("取消"));
  ButtonTextColor::setTextColor(*CancelBt_, ColorHex("0789fa"));
}

std::string NSScanRangeSetWindow::MB(uint64_t bytes) {
  // Decimal megabytes, truncated: 1,999,999 bytes gives "1" and 0 gives "0".
  const float mb = static_cast<float>(bytes / 1000000.0);
  return zk::Format("%llu", static_cast<unsigned long long>(mb));
}

int64_t NSScanRangeSetWindow::BytesFromMegabytes(int64_t megabytes) {
  constexpr int64_t kUnit = 1000000;
  // The check comes before the multiply so the product cannot overflow. 5 gives 5,000,000, while
  // anything above 9,223,372,036,854 returns the largest int64.
  if (megabytes > std::numeric_limits<int64_t>::max() / kUnit) return std::numeric_limits<int64_t>::max();
  if (megabytes < std::numeric_limits<int64_t>::min() / kUnit) return std::numeric_limits<int64_t>::min();
  return megabytes * kUnit;
}

void NSScanRangeSetWindow::SetProgressMin(uint64_t bytes) {
  // The result is unused; the call is there so the window is loaded and the outlets written below
  // exist.
  window();
  lMinProgress_ = bytes;
  StartPointText()->setStringValue(MB(bytes) + " MB");
  StartPointInput()->setStringValue(MB(bytes));
}

void NSScanRangeSetWindow::SetProgressMax(uint64_t bytes) {
  window();
  lTotalMax_ = bytes;
  lMaxProgress_ = bytes;
  EndPointText()->setStringValue(MB(bytes) + " MB");
  EndPointInput()->setStringValue(MB(bytes));
  // Bounds 0 to 100, with the end thumb at 100 and the start thumb at 0.
  Preigress()->Load_Max_right_left(0, 100, 100, 0);
  // The slider's block holds the controller only weakly, so the slider, an outlet of this
  // controller, does not keep it alive.
  std::weak_ptr<NSObject> weak = weak_from_this();
  Preigress()->setBlock([weak](float lower, float upper) {
    if (auto self = std::dynamic_pointer_cast<NSScanRangeSetWindow>(weak.lock())) self->SliderMoved(lower, upper);
  });
}

void NSScanRangeSetWindow::SliderMoved(float lower, float upper) {
  // Thumb percentages scale lTotalMax_: with a total of 400,000,000 bytes, lower 25 gives
  // 100,000,000 and shows "100 MB".
  lMinProgress_ = static_cast<uint64_t>(lower / 100.0 * static_cast<double>(lTotalMax_));
  StartPointText()->setStringValue(MB(lMinProgress_) + " MB");
  StartPointInput()->setStringValue(MB(lMinProgress_));
  lMaxProgress_ = static_cast<uint64_t>(upper / 100.0 * static_cast<double>(lTotalMax_));
  EndPointText()->setStringValue(MB(lMaxProgress_) + " MB");
  EndPointInput()->setStringValue(MB(lMaxProgress_));
}

void NSScanRangeSetWindow::MoveSlider() {
  // With no total yet there is nothing to scale by, and the division by zero is avoided.
  if (lTotalMax_ == 0) return;
  const float total = static_cast<float>(lTotalMax_);
  // Bytes go back to whole percentages, truncated: a max of 250,000,000,000 on a 500,000,000,000
  // total gives 50. The end goes first in the call below.
  const int32_t right = static_cast<int32_t>(static_cast<float>(lMaxProgress_) / total * 100.0f);
  const int32_t left = static_cast<int32_t>(static_cast<float>(lMinProgress_) / total * 100.0f);
  Preigress()->Load_Max_right_left(0, 100, right, left);
}

void NSScanRangeSetWindow::Refuse(const std::string& key) {
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText("");
  alert->setInformativeText(LocalizedText(key));
  alert->addButtonWithTitle(LocalizedText("关闭"));
  // Blocks until the alert is closed; the caller then restores its field.
  alert->runModal();
}

void NSScanRangeSetWindow::StartPointInputEvent(NSObject*) {
  const int64_t v = BytesFromMegabytes(StartPointInput()->integerValue());
  // Typed megabytes, saturated to bytes, read as unsigned so they can be compared with the kept
  // range.
  uint64_t start = static_cast<uint64_t>(v);
  // A negative start compares as a huge number and is refused here too.
  if (start > lMaxProgress_) {
    Refuse("设置失败，范围大于最大范围");
    StartPointInput()->setStringValue(MB(lMinProgress_));
    start = lMinProgress_;
  }
  lMinProgress_ = start;
  StartPointText()->setStringValue(MB(start) + " MB");
  MoveSlider();
}

void NSScanRangeSetWindow::EndPointInputEvent(NSObject*) {
  const int64_t v = BytesFromMegabytes(EndPointInput()->integerValue());
  // Refused input leaves lMaxProgress_ and the slider as they were; only the two fields are reset.
  if (v < 0 || static_cast<uint64_t>(v) < lMinProgress_) {
    Refuse("设置失败，范围小于最小范围");
    EndPointInput()->setStringValue(MB(lMaxProgress_));
    EndPointText()->setStringValue(MB(lMaxProgress_) + " MB");
    return;
  }
  uint64_t end = static_cast<uint64_t>(v);
  // Never past the end of the disk.
  if (end > lTotalMax_) {
    // For example, 600 typed on a 500,000,000-byte disk is cut to 500,000,000, and the field shows
    // 500.
    end = lTotalMax_;
    EndPointInput()->setStringValue(MB(end));
  }
  lMaxProgress_ = end;
  EndPointText()->setStringValue(MB(end) + " MB");
  MoveSlider();
}

void NSScanRangeSetWindow::OKBtEvent(NSObject*) {
  // Closed first, so the window is already shut when the handler runs; the byte values are cast to
  // signed for the handler.
  CloseEvent(nullptr);
  if (auto h = handler()) h(static_cast<int64_t>(lMinProgress_), static_cast<int64_t>(lMaxProgress_));
}

void NSScanRangeSetWindow::CancelBtEvent(NSObject*) {
  CloseEvent(nullptr);
  // Cancel reports the whole disk, 0 to lTotalMax_, rather than no range.
  if (auto h = handler()) h(0, static_cast<int64_t>(lTotalMax_));
}

void NSScanRangeSetWindow::CloseEvent(NSObject*) { close(); }
