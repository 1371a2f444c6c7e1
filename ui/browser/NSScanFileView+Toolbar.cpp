// The scan page's toolbar: the tree switch, the view switch, and search and
// filter, whose list passes run off the main thread behind a busy message.
#include <algorithm>

#include "app/NSTools.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSProgressHUD.h"
#include "ui/browser/NSFilterWindow.h"
#include "ui/browser/NSScanFileView.h"

using NSColorExternal::ColorHex;

namespace {

// Height of the toolbar strip that each group is centred in. For example, a 30-high group gets y =
// (40 - 30) * 0.5 = 5.
constexpr double kBarHeight = 40;

// The search field: its clear button lies over the field's right end, so
// while the button shows the text is laid out short of it. Right-to-left
// text, which starts at that end, and a long left-to-right one never run
// under the button; the placeholder keeps the whole field.
class SearchField : public NSTextField {
 public:
  // Matches the layout in FilterView: the field ends at x 300 and the clear button starts at x
  // 270, so the button covers the field's last 30 points.
  static constexpr double kClearButtonRoom = 30;
  using NSTextField::NSTextField;
  void setClearButtonShown(bool shown) {
    // Returning early on an unchanged state skips a relayout when SearchEvent fires again with
    // text still present.
    if (shown == clearButtonShown_) return;
    clearButtonShown_ = shown;
    sizeDidChange();
  }
  NSRect textFrameForBounds(NSRect bounds) const override {
    // With the button shown, a 270-wide field lays its text out in 240. std::max keeps the width
    // at zero, not negative, for bounds narrower than 30.
    if (clearButtonShown_) bounds.size.width = std::max(0.0, bounds.size.width - kClearButtonRoom);
    return bounds;
  }

 private:
  bool clearButtonShown_ = false;
};

void ShowClearButton(NSButton& button, NSTextField& field, bool shown) {
  button.setHidden(!shown);
  // Only a SearchField narrows its text. Any other text field passed in just has the button shown
  // or hidden.
  if (auto* search = dynamic_cast<SearchField*>(&field)) search->setClearButtonShown(shown);
}

// All switch buttons share a 12-point font, 4-point corners and a white background. Style then
// recolours each one by selection.
std::shared_ptr<NSButtonColor> SwitchButton(NSRect frame, const std::shared_ptr<NSObject>& target, SEL action) {
  auto b = std::make_shared<NSButtonColor>(frame);
  b->setFont(NSFont::systemFontOfSize(12));
  b->setCornerRadius(4.0);
  b->setBackgroundColor(NSColor::whiteColor());
  b->setTarget(target);
  b->setAction(std::move(action));
  return b;
}

// The chosen button gets a white background and blue text. The others get a fully transparent
// background, so the group's backing colour shows through, and grey text at 120/255 in each
// channel.
void Style(NSButtonColor& b, bool chosen) {
  b.setBackgroundColor(chosen ? NSColor::whiteColor() : NSColor::colorWithSRGBRed_green_blue_alpha(0, 0, 0, 0));
  b.setTextColor(chosen ? ColorHex("1f92ff")
                        : NSColor::colorWithSRGBRed_green_blue_alpha(120.0 / 255, 120.0 / 255, 120.0 / 255, 1.0));
}

std::shared_ptr<NSButton> ImageButton(NSRect frame, const char* image, const std::shared_ptr<NSObject>& target,
                                      SEL action) {
  auto b = ButtonTextColor::CreateImage_Image(frame, NSImage::imageNamed(image));
  b->setTarget(target);
  b->setAction(std::move(action));
  return b;
}

}  // namespace

// Built once; later calls return the same view. Three 55-wide buttons sit at x 3, 61 and 119 with
// 3-point gaps: 119 + 55 + 3 = 177, the group's width. y = (30 - 25) * 0.5 = 2.5 centres them.
std::shared_ptr<NSViewColor> NSScanFileView::ListType() {
  if (ListType_) return ListType_;
  ListType_ = std::make_shared<NSViewColor>(NSMakeRect(10, (kBarHeight - 30) * 0.5, 177, 30));
  ListType_->setBackgroundColor(ColorHex("c9d5e2"));
  ListType_->setCornerRadius(4.0);
  const double y = (30 - 25) * 0.5;
  TypeBt_ = SwitchButton(NSMakeRect(3, y, 55, 25), shared_from_this(), ZK_SEL(NSScanFileView, TypeBtEvent));
  PathBt_ = SwitchButton(NSMakeRect(61, y, 55, 25), shared_from_this(), ZK_SEL(NSScanFileView, PathBtEvent));
  TimeBt_ = SwitchButton(NSMakeRect(119, y, 55, 25), shared_from_this(), ZK_SEL(NSScanFileView, TimeBtEvent));
  TypeBt_->setTitle(LocalizedText("TypeBt"));
  PathBt_->setTitle(LocalizedText("PathBt"));
  TimeBt_->setTitle(LocalizedText("TimeBt"));
  for (auto& b : {TypeBt_, PathBt_, TimeBt_}) ListType_->addSubview(b);
  // The buttons must exist before this call, since setListMode styles them. The trees do not exist
  // yet at this point, so it only styles and then returns.
  setListMode(0);
  return ListType_;
}

void NSScanFileView::TypeBtEvent(NSObject*) { SwitchListMode(0); }
void NSScanFileView::PathBtEvent(NSObject*) { SwitchListMode(1); }
void NSScanFileView::TimeBtEvent(NSObject*) { SwitchListMode(2); }
void NSScanFileView::SwitchListMode(int64_t mode) { setListMode(mode); }

void NSScanFileView::setListMode(int64_t mode) {
  // Any mode other than 1 or 2 counts as 0, the type tree. The previous mode is normalized the
  // same way, so the comparison below sees only a real change of tree. For example, a stored 5 and
  // a new 0 both mean the type tree, and nothing is reselected.
  const int64_t before = (ListMode_ == 1 || ListMode_ == 2) ? ListMode_ : 0;
  ListMode_ = mode;
  const int64_t shown = (mode == 1 || mode == 2) ? mode : 0;
  Style(*TypeBt_, shown == 0);
  Style(*PathBt_, shown == 1);
  Style(*TimeBt_, shown == 2);
  // The three trees are assumed to be built together; only TypeListTreeView_ is checked.
  if (!TypeListTreeView_) return;
  TypeListTreeView_->setHidden(shown != 0);
  PathListTreeView_->setHidden(shown != 1);
  TimeListTreeView_->setHidden(shown != 2);
  NSFileTreeViewBase* tree = shown == 0   ? static_cast<NSFileTreeViewBase*>(TypeListTreeView_.get())
                             : shown == 1 ? static_cast<NSFileTreeViewBase*>(PathListTreeView_.get())
                                          : static_cast<NSFileTreeViewBase*>(TimeListTreeView_.get());
  // The shown tree is refreshed on every call, even when the mode is unchanged.
  tree->RefreshData();
  // Another tree: the files shown are those of the node it highlights,
  // not of the node the tree before it had.
  if (shown != before) tree->ShowSelectionInList();
}

std::shared_ptr<NSViewColor> NSScanFileView::PreViewType() {
  if (PreViewType_) return PreViewType_;
  const double W = frame().size.width;
  // Centred across the page: x = (W - 209) * 0.5. Two 100-wide buttons at x 3 and 106 give 106 +
  // 100 + 3 = 209.
  PreViewType_ = std::make_shared<NSViewColor>(NSMakeRect((W - 209) * 0.5, (kBarHeight - 30) * 0.5, 209, 30));
  PreViewType_->setBackgroundColor(ColorHex("c9d5e2"));
  PreViewType_->setCornerRadius(4.0);
  const double y = (30 - 25) * 0.5;
  PreViewModeBt_ =
      SwitchButton(NSMakeRect(3, y, 100, 25), shared_from_this(), ZK_SEL(NSScanFileView, PreViewModeBtEvent));
  ListViewModeBt_ =
      SwitchButton(NSMakeRect(106, y, 100, 25), shared_from_this(), ZK_SEL(NSScanFileView, ListViewModeBtEvent));
  PreViewModeBt_->setTitle(LocalizedText("PreviewMode"));
  ListViewModeBt_->setTitle(LocalizedText("ListMode"));
  PreViewType_->addSubview(PreViewModeBt_);
  PreViewType_->addSubview(ListViewModeBt_);
  // The page starts in mode 1, so FileListPreView_ is shown and FileThumbPreView_ is hidden.
  setPreViewMode(1);
  return PreViewType_;
}

void NSScanFileView::PreViewModeBtEvent(NSObject*) { setPreViewMode(0); }
void NSScanFileView::ListViewModeBtEvent(NSObject*) { setPreViewMode(1); }

void NSScanFileView::setPreViewMode(int64_t mode) {
  // Only 0 selects the thumbnail mode; every other value counts as list mode for the buttons,
  // images and panes. The panes and layout are touched only once they exist, so this can run while
  // the toolbar is still being built.
  PreViewMode_ = mode;
  Style(*PreViewModeBt_, mode == 0);
  Style(*ListViewModeBt_, mode != 0);
  PreViewModeBt_->setImage(NSImage::imageNamed(mode == 0 ? "SelectPreviewMode" : "NoSelectPreviewMode"));
  ListViewModeBt_->setImage(NSImage::imageNamed(mode == 0 ? "NoSelectListMode" : "SelectListMode"));
  if (FileListPreView_) FileListPreView_->setHidden(mode == 0);
  if (FileThumbPreView_) FileThumbPreView_->setHidden(mode != 0);
  if (ContentArea_) LayOutPanes();
}

std::shared_ptr<NSViewColor> NSScanFileView::FilterView() {
  if (FilterView_) return FilterView_;
  const double W = frame().size.width;
  // Right-aligned with a 10-point margin at x = W - 350. The 28-wide filter button at x 312 ends
  // at 340. The 300-wide search background at x 0 leaves a 12-point gap before it.
  FilterView_ = std::make_shared<NSViewColor>(NSMakeRect(W - 340 - 10, (kBarHeight - 35) * 0.5, 340, 35));
  FilterBt_ = ImageButton(NSMakeRect(312, (35 - 28) * 0.5, 28, 28), "FilterBt", shared_from_this(),
                          ZK_SEL(NSScanFileView, FilterBtEvent));
  FilterView_->addSubview(FilterBt_);
  SearchBackground_ = std::make_shared<NSViewColor>(NSMakeRect(0, (35 - 30) * 0.5, 300, 30));
  SearchBackground_->setBackgroundColor(ColorHex("eef4f8"));
  SearchBackground_->setCornerRadius(4.0);
  FilterView_->addSubview(SearchBackground_);
  SearchBt_ = ImageButton(NSMakeRect(10, (30 - 20) * 0.5, 20, 20), "Search", shared_from_this(),
                          ZK_SEL(NSScanFileView, SearchEvent));
  SearchBackground_->addSubview(SearchBt_);
  // The field starts after the 20-wide search icon at x 10 and runs 270 wide to the background's
  // right edge at 300. The - 2 raises it slightly from the centred y of 5.
  SearchInput_ = std::make_shared<SearchField>(NSMakeRect(30, (30 - 20) * 0.5 - 2, 270, 20));
  SearchInput_->setPlaceholderString(LocalizedText("此处可以过滤文件名"));
  SearchInput_->setFocusRingType(NSFocusRingTypeNone);
  SearchInput_->setBezeled(false);
  SearchInput_->setBordered(false);
  SearchInput_->setLineBreakMode(NSLineBreakByClipping);
  SearchInput_->setDrawsBackground(true);
  SearchInput_->setBackgroundColor(ColorHex("eef4f8"));
  SearchInput_->setEditable(true);
  SearchInput_->setTarget(shared_from_this());
  SearchInput_->setAction(ZK_SEL(NSScanFileView, SearchEvent));
  SearchBackground_->addSubview(SearchInput_);
  CloseSearchBt_ = ImageButton(NSMakeRect(270, (30 - 20) * 0.5, 20, 20), "CloseSearch", shared_from_this(),
                               ZK_SEL(NSScanFileView, CloseSearchBtEvent));
  // Hidden at first because the field starts empty. SearchEvent and CloseSearchBtEvent keep it in
  // step with the text.
  CloseSearchBt_->setHidden(true);
  SearchBackground_->addSubview(CloseSearchBt_);
  return FilterView_;
}

void NSScanFileView::SearchEvent(NSObject* sender) {
  // The stored string is taken from the field only here. Typing alone changes neither SearchStr_
  // nor the list until the action fires.
  SearchStr_ = SearchInput_->stringValue();
  ShowClearButton(*CloseSearchBt_, *SearchInput_, !SearchStr_.empty());
  Search();
  // Return in the field: the search has ended the editing, and the field
  // takes the keyboard back, so the next word is typed without a click.
  if (sender == SearchInput_.get())
    if (auto w = window()) w->makeFirstResponder(SearchInput_);
}

void NSScanFileView::CloseSearchBtEvent(NSObject*) {
  // Clears the field and the stored text, then searches with the empty string, so the list goes
  // back to the unfiltered files.
  SearchInput_->setStringValue("");
  SearchStr_.clear();
  ShowClearButton(*CloseSearchBt_, *SearchInput_, false);
  Search();
}

void NSScanFileView::ListPass(const std::string& busyKey, std::function<void()> pass) {
  // The busy message is attached to this page's window and is shown before the pass is queued, so
  // it is visible for the whole pass.
  auto hud = NSProgressHUD::ShowMessage_Window(LocalizedText(busyKey), window());
  // The queued blocks hold the page only weakly, so a page closed mid-pass is not kept alive. The
  // HUD is held strongly so it can still be hidden.
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  dispatch_async(listQueue_, [weak, hud, pass = std::move(pass)] {
    // The list manager tells the grid, the list and the trees what the pass
    // changed; they take it on the main thread before this.
    pass();
    dispatch_async(dispatch_get_main_queue(), [weak, hud] {
      // Each pass hides its own busy message.
      if (hud) hud->Hidden();
      // A redraw is asked for only if the page still exists when the pass returns to the main
      // queue.
      if (auto self = weak.lock()) self->setNeedsDisplay(true);
    });
  });
}

void NSScanFileView::Search() {
  // Clearing the first responder in both the main window and the page's window ends any editing
  // before the pass starts. SearchEvent then hands focus back to the field afterwards.
  if (auto w = NSApplication::sharedApplication()->mainWindow()) w->makeFirstResponder(nullptr);
  if (auto w = window()) w->makeFirstResponder(nullptr);
  // The pass gets a copy, so later edits to SearchStr_ cannot change a search already queued.
  const std::string text = SearchStr_;
  ListPass("搜索中...", [text] { NSPreViewFileListManager::shareInstance()->SetSearch(text); });
}

void NSScanFileView::FilterBtEvent(NSObject*) {
  auto lists = NSPreViewFileListManager::shareInstance();
  auto dialog = NSFilterWindow::shareInstance();
  // The dialog is seeded with the list manager's current size and time filters, and its language
  // is refreshed before it is shown.
  dialog->setEFilterTime(lists->eFilterTime());
  dialog->setEFilterSize(lists->eFilterSize());
  dialog->UpdateLanguage();
  dialog->showWindow(this);
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  // The handler is replaced on every click, so only the last page to open the shared dialog
  // receives its result. When both values are 0 the plain icon is restored.
  dialog->handler = [weak](int64_t size, int64_t time) {
    auto self = weak.lock();
    if (!self) return;
    self->FilterImageName_ = (size != 0 || time != 0) ? "FilterSelectBt" : "FilterBt";
    self->FilterBt_->setImage(NSImage::imageNamed(self->FilterImageName_));
    self->ListPass("过滤中...",
                   [size, time] { NSPreViewFileListManager::shareInstance()->SetFilter_FilterTime(size, time); });
  };
}

// Blocks the calling thread until listQueue_ has run an empty block.
void NSScanFileView::WaitForListPasses() { dispatch_sync(listQueue_, [] {}); }
