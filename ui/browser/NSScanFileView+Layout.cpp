// The scan page's layout pass: every redraw places the progress strip, the
// toolbar and the result panes for the page's size, and fits the buttons
// and the prompt bar's texts to the current language so that no title is
// cut and no text runs under its neighbour.
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSImage.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "ui/browser/NSScanFileView.h"

namespace {

constexpr double kGroupInset = 3;    // switch buttons inside their group
constexpr double kImageGap = 4;      // image and title inside a button
constexpr double kButtonPadding = 10;  // the coloured button's inner button sits 5 in from each side
constexpr double kTitleSlack = 8;    // room around a title so it never touches the edge
constexpr double kMargin = 10;

// The width a switch button needs for its title (and image) in its font,
// never less than the width it was designed with.
double FittedWidth(const NSButtonColor& b, double fontSize, double designed) {
  const auto bt = b.Bt();
  double need = NSString_MyExtensions::WidthForString(bt->title(), float(fontSize)) + 1;
  if (auto image = bt->image()) need += image->size().width + kImageGap;
  return std::max(designed, std::ceil(need + kButtonPadding + kTitleSlack));
}

// Lays the buttons of a switch group side by side, each as wide as its
// title needs, and sizes the group around them.
void LayOutGroup(NSView& group, std::initializer_list<NSButtonColor*> buttons, double designed) {
  double x = kGroupInset;
  for (NSButtonColor* b : buttons) {
    const NSRect f = b->frame();
    const double w = FittedWidth(*b, 12, designed);
    b->setFrame(NSMakeRect(x, (group.frame().size.height - f.size.height) * 0.5, w, f.size.height));
    x += w + kGroupInset;
  }
  const NSRect g = group.frame();
  group.setFrame(NSMakeRect(g.origin.x, g.origin.y, x, g.size.height));
}

}  // namespace

void NSScanFileView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  LayOutPage();
}

void NSScanFileView::LayOutPage() {
  const double W = frame().size.width;
  const double H = frame().size.height;
  double top = 0;
  if (ProgressView_ && !ProgressView_->isHidden()) {
    const NSRect p = ProgressView_->frame();
    ProgressView_->setFrame(NSMakeRect(0, 0, W, p.size.height));
    const NSRect bar = Progress_->frame();
    Progress_->setFrame(NSMakeRect(0, bar.origin.y, ProgressBarWidth(), bar.size.height));
    const NSRect line = ProgressBackground_->frame();
    ProgressBackground_->setFrame(NSMakeRect(line.origin.x, line.origin.y, W, line.size.height));
    const NSRect t = ScanTimeText_->frame();
    ScanTimeText_->setFrameOrigin({(W - t.size.width) * 0.5, t.origin.y});
    const NSRect stop = StopScanBt_->frame();
    const double sx = W - (stop.size.width + 10);
    StopScanBt_->setFrameOrigin({sx, (p.size.height - stop.size.height) * 0.5 + 5});
    const NSRect pause = PauseScanBt_->frame();
    PauseScanBt_->setFrameOrigin({sx - (pause.size.width + 10), (p.size.height - pause.size.height) * 0.5 + 5});
    // The progress caption keeps its place on the left and ends before the
    // countdown begins.
    const NSRect caption = PrgressText_->frame();
    const double room = std::max(0.0, (W - t.size.width) * 0.5 - kMargin - caption.origin.x);
    PrgressText_->setFrameSize({std::min(300.0, room), caption.size.height});
    top = p.size.height;
  }
  if (NavView_) {
    const NSRect nav = NavView_->frame();
    NavView_->setFrame(NSMakeRect(nav.origin.x, top, W, nav.size.height));
    const NSRect line = NavLineView_->frame();
    NavLineView_->setFrame(NSMakeRect(0, line.origin.y, W, line.size.height));
    LayOutToolbar();
  }
  if (ContentArea_) {
    const double n = NavView_->frame().origin.y + NavView_->frame().size.height;
    ContentArea_->setFrame(NSMakeRect(ContentArea_->frame().origin.x, n, W, std::max(0.0, H - n)));
    if (ScanAnimationView_) ScanAnimationView_->setFrame(NSMakeRect(0, n, W, std::max(0.0, H - n)));
    LayOutPanes();
  }
}

double NSScanFileView::ProgressBarWidth() const {
  // In single precision; no bar until the scan reports progress.
  const float fraction = (fProgress() > 0 && fProgressMax() > 0) ? float(fProgress()) / float(fProgressMax()) : 0.0f;
  return double(float(frame().size.width) * std::min(fraction, 1.0f));
}

void NSScanFileView::LayOutToolbar() {
  const NSSize bar = NavView_->frame().size;
  // The tree switch stays at the left end; each button takes its title's
  // width where the language needs more than the designed 55 points.
  LayOutGroup(*ListType_, {TypeBt_.get(), PathBt_.get(), TimeBt_.get()}, 55);
  ListType_->setFrameOrigin({kMargin, (bar.height - ListType_->frame().size.height) * 0.5});
  LayOutGroup(*PreViewType_, {PreViewModeBt_.get(), ListViewModeBt_.get()}, 100);
  const NSSize filter = FilterView_->frame().size;
  const double filterX = bar.width - filter.width - kMargin;
  FilterView_->setFrameOrigin({filterX, (bar.height - filter.height) * 0.5});
  // The view switch is centred, but moves aside rather than run under
  // either neighbour when the bar is narrow.
  const NSSize view = PreViewType_->frame().size;
  const double left = ListType_->frame().origin.x + ListType_->frame().size.width + kMargin;
  const double right = filterX - kMargin - view.width;
  double x = (bar.width - view.width) * 0.5;
  x = std::max(left, std::min(x, right));
  PreViewType_->setFrameOrigin({x, (bar.height - view.height) * 0.5});
}

void NSScanFileView::LayOutPanes() {
  if (!FilePreView_) return;
  const NSSize s = ContentArea_->frame().size;
  FilePreView_->setFrame(NSMakeRect(0, 0, s.width, s.height));
  const NSSize l = LeftView_->frame().size;
  for (NSView* tree : {static_cast<NSView*>(PathListTreeView_.get()), static_cast<NSView*>(TimeListTreeView_.get()),
                       static_cast<NSView*>(TypeListTreeView_.get())})
    tree->setFrame(NSMakeRect(0, 0, l.width, l.height));
  const NSSize r = RightView_->frame().size;
  PromptView_->setFrame(NSMakeRect(0, 0, r.width, kPromptHeight));
  PromptLineView_->setFrame(NSMakeRect(0, kPromptHeight - PromptLineView_->frame().size.height, r.width,
                                       PromptLineView_->frame().size.height));
  LayOutPrompt();
  // Only the shown one of the list and the grid follows the size: laying
  // out a hidden grid of a million files would hold the redraw for
  // nothing. setPreViewMode lays out the one it shows.
  const NSRect content = NSMakeRect(0, kPromptHeight, r.width, std::max(0.0, r.height - kPromptHeight));
  if (!FileListPreView_->isHidden()) FileListPreView_->setFrame(content);
  if (!FileThumbPreView_->isHidden()) FileThumbPreView_->setFrame(content);
}

void NSScanFileView::LayOutPrompt() {
  const double w = PromptView_->frame().size.width;
  // The switch button takes its title's width in the current language and
  // sits at the right end of the bar.
  // The title is the one the language gave it (UpdateLanguage): the pass
  // reads no texts, so a redraw never waits for the settings.
  const std::string title = SwitchDepthBt_->Bt()->title();
  const double bw = NSString_MyExtensions::WidthForString(title, 13.0) + 20;
  const double bh = SwitchDepthBt_->frame().size.height;
  SwitchDepthBt_->setFrame(NSMakeRect(w - bw, (kPromptHeight - bh) * 0.5 - 2, bw, bh));
  // The hint is right-aligned and ends before the button while the button
  // shows. It keeps the right half of the bar, and takes more of it where
  // the language's text is longer than that half leaves room for; the disk
  // line on the left then ends where the hint begins (its tool tip keeps
  // the whole text).
  const double right = SwitchDepthBt_->isHidden() ? w - kMargin : w - bw - kMargin;
  const double hintText =
      std::ceil(NSString_MyExtensions::WidthForString(PromptOtheTitle_->stringValue(), 12.0)) + 4;
  const double hintX = std::max(kMargin, std::min(w * 0.5, right - hintText));
  const NSRect hint = PromptOtheTitle_->frame();
  PromptOtheTitle_->setFrame(NSMakeRect(hintX, hint.origin.y, std::max(0.0, right - hintX), hint.size.height));
  const NSRect disk = PromptDiskInfo_->frame();
  PromptDiskInfo_->setFrame(
      NSMakeRect(kMargin, disk.origin.y, std::max(0.0, hintX - kMargin - kMargin), disk.size.height));
}
