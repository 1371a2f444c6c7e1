/*
 * Runs a single filter dialog with two 3x3 grids of choice buttons, one for modification time and
 * one for size, plus an apply button and a reset button. windowDidLoad builds both grids through
 * LoadGrid, adds the two buttons, marks the stored choices and calls UpdateLanguage.
 * UpdateLanguage resizes the window for the language, places the labels and grids again and sets
 * the localized titles. A button counts as chosen by its layer colour. eFilterTime_ holds a time
 * button's index and eFilterSize_ a value from kSizeKinds; apply hands both to handler, reset
 * hands on zeros, and both then close the window.
 */
#include "ui/browser/NSFilterWindow.h"

#include <algorithm>
#include <mutex>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/browser/NSFilterWindowNib.h"

using NSColorExternal::ColorHex;

namespace {

constexpr const char* kNormal = "f5f7f9";
constexpr const char* kChosen = "cfe7fc";
constexpr double kButtonWidth = 130, kButtonHeight = 30;

// The pointer is heap-held and never deleted, so it is not destroyed at shutdown.
// resetSharedInstance empties it so that the next shareInstance builds a fresh window.
std::shared_ptr<NSFilterWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSFilterWindow>();
  return *shared;
}

// The time choices' titles: a format with a day unit (the singular one for
// a single day), or a plain key when there is no unit.
struct TimeTitle {
  const char* format;
  const char* unit;
};
constexpr TimeTitle kTimeTitles[9] = {{"任何时间", nullptr}, {"< 1%@", "OneDayUnit"}, {"< 3%@", "天"},
                                      {"< 7%@", "天"},       {"< 14%@", "天"},        {"< 30%@", "天"},
                                      {"< 60%@", "天"},      {"< 90%@", "天"},        {"> 90%@", "天"}};
constexpr const char* kSizeTitles[9] = {"任何大小",  "< 1MB",     "1MB ~ 100MB", "100MB ~ 500MB", "500MB ~ 1GB",
                                        "1GB ~ 2GB", "2GB ~ 3GB", "3GB ~ 5GB",   "> 5GB"};

}  // namespace

// The mutex guards only creation here; resetSharedInstance does not take it.
std::shared_ptr<NSFilterWindow> NSFilterWindow::shareInstance() {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSFilterWindow>();
  return shared;
}

void NSFilterWindow::resetSharedInstance() {
  auto& shared = Shared();
  // The window is hidden only if it is already loaded, so a reset never forces a load through
  // window().
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

// Some language codes get extra width, which is added to the window, the content view and the
// labels; every other code gets 0.
double NSFilterWindow::ExtraWidth(int64_t language) {
  if (language == 6) return 80;
  if (language == 8 || language == 9 || language == 11) return 50;
  return 0;
}

NSFilterWindow::NSFilterWindow() : NSWindowController("NSFilterWindow") {
  static std::once_flag registered;
  // call_once registers the nib builder a single time, before the first instance loads its window.
  std::call_once(registered, [] { NSNib::registerBuilder("NSFilterWindow", &BuildFilterWindowNib); });
}

bool NSFilterWindow::IsChosen(const NSButton& button) {
  // The layer colour's hex string is compared with kChosen's. A button with no layer or no colour
  // counts as not chosen.
  auto c = button.layer() ? button.layer()->backgroundColor() : nullptr;
  return c && c->hexString() == ColorHex(kChosen)->hexString();
}

void NSFilterWindow::Choose(NSButton& button, bool chosen) {
  button.layer()->setBackgroundColor(ColorHex(chosen ? kChosen : kNormal));
  button.setNeedsDisplay(true);
}

void NSFilterWindow::windowDidLoad() {
  auto w = window();
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSFilterWindow, CloseEvent));
  SmallWindowLook(*w, ContentView_.get());
  LoadTimeSelectButton();
  LoadSizeSelectButton();

  // Reset sits 10 from the right edge and Apply 15 to its left. For example, with W 570, Reset's x
  // is 460 and Apply's is 345.
  const double W = w->contentView()->frame().size.width;
  RetFilterBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(W - 110, 15, 100, 35), NSImage::imageNamed("OtheBtIcon"));
  RetFilterBt_->setFont(NSFont::systemFontOfSize(14));
  RetFilterBt_->setImagePosition(NSImageOverlaps);
  RetFilterBt_->setAlignment(NSTextAlignmentCenter);
  RetFilterBt_->setTarget(shared_from_this());
  RetFilterBt_->setAction(ZK_SEL(NSFilterWindow, RetFilterBtEvent));
  w->contentView()->addSubview(RetFilterBt_);
  setOutlet("RetFilterBt", RetFilterBt_);
  OKFilterBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(RetFilterBt_->frame().origin.x - 115, 15, 100, 35),
                                                   NSImage::imageNamed("RecoveryBt"));
  OKFilterBt_->setFont(NSFont::systemFontOfSize(14));
  OKFilterBt_->setImagePosition(NSImageOverlaps);
  OKFilterBt_->setAlignment(NSTextAlignmentCenter);
  OKFilterBt_->setTarget(shared_from_this());
  OKFilterBt_->setAction(ZK_SEL(NSFilterWindow, OKFilterBtEvent));
  w->contentView()->addSubview(OKFilterBt_);
  setOutlet("OKFilterBt", OKFilterBt_);
  // The arguments are ignored; the stored members are what get marked.
  DefaultFilter_FilterTime(eFilterSize_, eFilterTime_);
  UpdateLanguage();
}

void NSFilterWindow::LoadTimeSelectButton() { LoadGrid(true); }
void NSFilterWindow::LoadSizeSelectButton() { LoadGrid(false); }

void NSFilterWindow::LoadGrid(bool time) {
  const double H = ContentView_->frame().size.height;
  // 21 high, its top where an 18-high one had it: room for descenders.
  auto label = NSTextFieldExpansion::CreateLabel(NSMakeRect(0, (time ? H - 58 : H * 0.5 - 40) - 3, 110, 21));
  label->setFont(NSFont::systemFontOfSize(14));
  label->setAlignment(NSTextAlignmentRight);
  ContentView_->addSubview(label);
  auto& grid = time ? time_ : size_;
  static const char* kTimeNames[9] = {"TimeAll",   "Time1Day",  "Time3Day",  "Time7Day",    "Time14Day",
                                      "Time30Day", "Time60Day", "Time90Day", "TimeMax90Day"};
  static const char* kSizeNames[9] = {"SizeAll",     "SizeMin_1MB", "Size1MB_100MB", "Size100MB_500MB", "Size500MB_1GB",
                                      "Size1GB_2GB", "Size2GB_3GB", "Size3GB_5GB",   "SizeMax_5GB"};
  for (int i = 0; i < 9; ++i) {
    auto b = ButtonTextColor::CreateColor_Color_Radius(NSMakeRect(0, 0, kButtonWidth, kButtonHeight), ColorHex(kNormal), 5);
    b->setTag(i);
    // Time titles, and the first size title, are set in UpdateLanguage because they are localized;
    // the other size titles are fixed text.
    if (!time) b->setTitle(kSizeTitles[i]);
    b->setTarget(shared_from_this());
    b->setAction(time ? ZK_SEL(NSFilterWindow, TimeChoiceEvent) : ZK_SEL(NSFilterWindow, SizeChoiceEvent));
    ContentView_->addSubview(b);
    setOutlet(time ? kTimeNames[i] : kSizeNames[i], b);
    // The tag equals the index, and the choice events read it back.
    grid[size_t(i)] = b;
  }
  if (time) {
    FilterTimeTitle_ = label;
    setOutlet("FilterTimeTitle", label);
  } else {
    FilterSizeTitle_ = label;
    setOutlet("FilterSizeTitle", label);
  }
  PlaceGrid(label, grid);
  // The first button starts out chosen; DefaultFilter_FilterTime then moves the mark to the stored
  // choice.
  Choose(*grid[0], true);
}

void NSFilterWindow::PlaceGrid(const std::shared_ptr<NSTextField>& label,
                               const std::array<std::shared_ptr<NSButton>, 9>& grid) {
  const NSRect l = label->frame();
  for (int i = 0; i < 9; ++i) {
    const int row = i / 3, column = i % 3;
    // With the label at x 0 and width 110, the three columns start at x 120, 260 and 400.
    const double x = l.origin.x + l.size.width + 10 + column * (kButtonWidth + 10);
    // The first row's bottom edge 6 below the label's, each further row 40 lower.
    const double y = l.origin.y - 6 - row * 40.0;
    grid[size_t(i)]->setFrame(NSMakeRect(x, y, kButtonWidth, kButtonHeight));
  }
}

void NSFilterWindow::SetNoSelectTime() {
  for (auto& b : time_) Choose(*b, false);
}
void NSFilterWindow::SetNoSelectSize() {
  for (auto& b : size_) Choose(*b, false);
}

void NSFilterWindow::DefaultFilter_FilterTime(int64_t, int64_t) {
  // Before the window loads, the grids hold null pointers, so nothing is marked.
  if (!isWindowLoaded()) return;
  SetNoSelectSize();
  SetNoSelectTime();
  // The search starts at index 1, so a value equal to kSizeKinds[0], or one not found at all,
  // marks button 0.
  const auto s = std::find(kSizeKinds.begin() + 1, kSizeKinds.end(), eFilterSize_);
  Choose(*size_[s == kSizeKinds.end() ? 0 : size_t(s - kSizeKinds.begin())], true);
  // Any time value outside 1 to 8 marks the first time button.
  Choose(*time_[eFilterTime_ >= 1 && eFilterTime_ <= 8 ? size_t(eFilterTime_) : 0], true);
}

void NSFilterWindow::TimeChoiceEvent(NSObject* sender) {
  auto* b = dynamic_cast<NSButton*>(sender);
  if (!b) return;
  SetNoSelectTime();
  Choose(*b, true);
  eFilterTime_ = b->tag();
}

void NSFilterWindow::SizeChoiceEvent(NSObject* sender) {
  auto* b = dynamic_cast<NSButton*>(sender);
  // Tags outside 0 to 8 are ignored, since the tag indexes kSizeKinds.
  if (!b || b->tag() < 0 || b->tag() > 8) return;
  SetNoSelectSize();
  Choose(*b, true);
  eFilterSize_ = kSizeKinds[size_t(b->tag())];
}

void NSFilterWindow::OKFilterBtEvent(NSObject*) {
  // handler receives the current choices even if nothing was changed.
  if (handler) handler(eFilterSize_, eFilterTime_);
  close();
}

void NSFilterWindow::RetFilterBtEvent(NSObject*) {
  SetNoSelectSize();
  SetNoSelectTime();
  // Reset clears both the stored choices and the marks, then reports 0 and 0 to handler before
  // closing.
  eFilterSize_ = 0;
  eFilterTime_ = 0;
  Choose(*size_[0], true);
  Choose(*time_[0], true);
  if (handler) handler(0, 0);
  close();
}

void NSFilterWindow::CloseEvent(NSObject*) { close(); }

void NSFilterWindow::UpdateLanguage() {
  auto w = window();  // loads it (and runs windowDidLoad) the first time
  // A null OKFilterBt_ means windowDidLoad has not finished building the buttons. windowDidLoad
  // itself calls this method once they exist.
  if (!w || !OKFilterBt_) return;
  w->setTitle(LocalizedText("过滤条件"));
  const int64_t language = NSLanguage::shareInstance()->Language();
  const double E = ExtraWidth(language);
  // Setting the minimum and maximum to the same size fixes the window at 570+E by 430. The content
  // view is made 20 narrower.
  const NSSize content = NSMakeSize(570 + E, 430);
  w->setContentSize(content);
  w->setContentMinSize(content);
  w->setContentMaxSize(content);
  ContentView_->setFrameSize({550 + E, ContentView_->frame().size.height});
  // This is the same right alignment as in windowDidLoad, but taken from the new width. For
  // example, with E 80 the content is 650 wide, so Reset goes to x 540 and Apply to 425.
  RetFilterBt_->setFrameOrigin({content.width - RetFilterBt_->frame().size.width - 10, RetFilterBt_->frame().origin.y});
  OKFilterBt_->setFrameOrigin(
      {RetFilterBt_->frame().origin.x - OKFilterBt_->frame().size.width - 15, OKFilterBt_->frame().origin.y});
  for (const auto& label : {FilterTimeTitle_, FilterSizeTitle_}) {
    NSRect f = label->frame();
    f.origin.x = 0;
    // Each label grows by E, and because PlaceGrid starts the grid after the label, both grids
    // shift right by E.
    f.size.width = 110 + E;
    label->setFrame(f);
  }
  PlaceGrid(FilterTimeTitle_, time_);
  PlaceGrid(FilterSizeTitle_, size_);
  // For language code 7 the label gets no colon.
  const char* labelFormat = language == 7 ? "%@" : "%@:";
  FilterTimeTitle_->setStringValue(zk::Format(labelFormat, LocalizedText("修改时间")));
  FilterSizeTitle_->setStringValue(zk::Format(labelFormat, LocalizedText("文件大小")));
  for (int i = 0; i < 9; ++i) {
    const auto& t = kTimeTitles[i];
    // Titles with a unit fill the format with the localized unit; the others localize the whole
    // key.
    time_[size_t(i)]->setTitle(t.unit ? zk::Format(t.format, LocalizedText(t.unit)) : LocalizedText(t.format));
    ButtonTextColor::setTextColor(*time_[size_t(i)], NSColor::blackColor());
  }
  // Only the first size title is localized; the other sizes keep their literal text.
  size_[0]->setTitle(LocalizedText("任何大小"));
  for (auto& b : size_) ButtonTextColor::setTextColor(*b, NSColor::blackColor());
  OKFilterBt_->setTitle(LocalizedText("过滤"));
  ButtonTextColor::setTextColor(*OKFilterBt_, NSColor::whiteColor());
  RetFilterBt_->setTitle(LocalizedText("取消"));
  ButtonTextColor::setTextColor(*RetFilterBt_, ColorHex("0789fa"));
}
