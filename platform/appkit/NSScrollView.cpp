/*
 * Builds a scroll view from a content clip view, a header clip and two scrollers. tile() lays
 * these out from the frame, border, scroller style, table header and document size, then
 * reflectScrolledClipView pushes the clip's position into the scrollers' values and knob
 * proportions. Scroller drags return through ScrollerDidMove and wheel events through scrollWheel,
 * and both scroll the clip view. tiling_ stops tile() from re-entering itself while it sets
 * frames.
 */
#include "platform/appkit/NSScrollView.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSTableView.h"

NSScrollView::NSScrollView(NSRect frame) : NSView(frame) {
  // Starts at the full frame. tile() below shrinks it for border, header and scrollers.
  contentView_ = std::make_shared<NSClipView>(NSMakeRect(0, 0, frame.size.width, frame.size.height));
  contentView_->setDrawsBackground(true);
  contentView_->setBackgroundColor(NSColor::whiteColor());
  addSubview(contentView_);
  headerClip_ = std::make_shared<NSClipView>();
  headerClip_->setPostsBoundsChangedNotifications(false);
  // A scroller is vertical when taller than wide, so these starting frames fix each one's
  // orientation.
  vertical_ = std::make_shared<NSScroller>(NSMakeRect(0, 0, NSScroller::scrollerWidth(), 100));
  horizontal_ = std::make_shared<NSScroller>(NSMakeRect(0, 0, 100, NSScroller::scrollerWidth()));
  // During construction the view is not yet owned by a shared_ptr, so InstallScroller's lock
  // yields nothing and no target is set. tile() fills in a missing target on a later call.
  InstallScroller(vertical_, true);
  InstallScroller(horizontal_, false);
  tile();
}

void NSScrollView::setContentView(const std::shared_ptr<NSClipView>& clip) {
  if (!clip || clip == contentView_) return;
  auto doc = documentView();
  // Detached first so the document is never inside two clip views at once.
  if (doc) contentView_->setDocumentView(nullptr);
  contentView_->removeFromSuperview();
  contentView_ = clip;
  addSubview(clip);
  // Scrollers stay on top of the content.
  for (auto& s : {vertical_, horizontal_})
    if (s->superview()) addSubview(s);
  // The background settings live on the clip view, so the new clip keeps its own rather than the
  // old one's.
  if (doc) clip->setDocumentView(doc);
  tile();
}

void NSScrollView::setDocumentView(const std::shared_ptr<NSView>& view) {
  // Drops the previous table's header. tile() reinstalls a header only if the new document is a
  // table with one.
  headerClip_->setDocumentView(nullptr);
  contentView_->setDocumentView(view);
  tile();
}

void NSScrollView::InstallScroller(const std::shared_ptr<NSScroller>& scroller, bool vertical) {
  scroller->setScrollerStyle(scrollerStyle_);
  scroller->setKnobStyle(knobStyle_);
  // Every scroller reports its moves to ScrollerDidMove, which tells the two apart by sender.
  scroller->setAction(ZK_SEL(NSScrollView, ScrollerDidMove));
  if (auto self = weak_from_this().lock()) scroller->setTarget(self);
  scroller->setHidden(!(vertical ? hasVertical_ : hasHorizontal_));
  // Added last, so it draws above the clip view.
  addSubview(scroller);
}

void NSScrollView::setVerticalScroller(const std::shared_ptr<NSScroller>& scroller) {
  if (!scroller || scroller == vertical_) return;
  vertical_->removeFromSuperview();
  vertical_ = scroller;
  InstallScroller(scroller, true);
  tile();
}

void NSScrollView::setHorizontalScroller(const std::shared_ptr<NSScroller>& scroller) {
  if (!scroller || scroller == horizontal_) return;
  horizontal_->removeFromSuperview();
  horizontal_ = scroller;
  InstallScroller(scroller, false);
  tile();
}

void NSScrollView::setHasVerticalScroller(bool on) {
  hasVertical_ = on;
  tile();
}

void NSScrollView::setHasHorizontalScroller(bool on) {
  hasHorizontal_ = on;
  tile();
}

void NSScrollView::setAutohidesScrollers(bool on) {
  autohides_ = on;
  tile();
}

void NSScrollView::setScrollerStyle(NSScrollerStyle style) {
  scrollerStyle_ = style;
  vertical_->setScrollerStyle(style);
  horizontal_->setScrollerStyle(style);
  tile();
}

void NSScrollView::setScrollerKnobStyle(NSScrollerKnobStyle style) {
  knobStyle_ = style;
  vertical_->setKnobStyle(style);
  // Knob style does not change layout, so there is no tile() here.
  horizontal_->setKnobStyle(style);
}

void NSScrollView::setBorderType(NSBorderType type) {
  borderType_ = type;
  tile();
}

// These four only forward to the current clip view.
bool NSScrollView::drawsBackground() const { return contentView_->drawsBackground(); }
void NSScrollView::setDrawsBackground(bool on) { contentView_->setDrawsBackground(on); }
std::shared_ptr<NSColor> NSScrollView::backgroundColor() const { return contentView_->backgroundColor(); }
void NSScrollView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  contentView_->setBackgroundColor(std::move(color));
}

CGFloat NSScrollView::HeaderHeight() const {
  auto table = std::dynamic_pointer_cast<NSTableView>(documentView());
  auto header = table ? table->headerView() : nullptr;
  // 0 unless the document is an NSTableView with a header view.
  return header ? header->frame().size.height : 0;
}

void NSScrollView::tile() {
  // While tiling_ is set, nested calls return at once, for example from frame changes made below.
  if (tiling_ || !contentView_) return;
  tiling_ = true;
  if (auto self = weak_from_this().lock()) {
    // Supplies the target that InstallScroller could not set during construction.
    for (auto& s : {vertical_, horizontal_})
      if (!s->target()) s->setTarget(self);
  }
  const NSSize size = frame().size;
  const CGFloat border = borderType_ == NSNoBorder ? 0 : 1;
  const CGFloat sw = NSScroller::scrollerWidth();
  const bool legacy = scrollerStyle_ == NSScrollerStyleLegacy;

  // The header sits at the top, in its own clip view that follows the rows
  // sideways.
  auto table = std::dynamic_pointer_cast<NSTableView>(documentView());
  auto header = table ? table->headerView() : nullptr;
  const CGFloat hh = header ? header->frame().size.height : 0;
  if (header) {
    if (headerClip_->documentView() != header) headerClip_->setDocumentView(header);
    if (!headerClip_->superview()) {
      addSubview(headerClip_);
      // Re-added after the header clip so the scrollers stay above it.
      addSubview(vertical_);
      addSubview(horizontal_);
    }
  } else if (headerClip_->superview()) {
    headerClip_->removeFromSuperview();
  }

  // Which scrollers show: with autohiding, only those with something to
  // scroll (a legacy scroller's room can make the other one needed).
  auto doc = documentView();
  const NSSize docSize = doc ? doc->frame().size : NSSize{};
  CGFloat cw = size.width - 2 * border, ch = size.height - 2 * border - hh;
  bool showV = hasVertical_, showH = hasHorizontal_;
  if (autohides_) {
    // The 0.5 slack keeps a document within half a point of the clip from counting as overflow.
    showV = hasVertical_ && docSize.height > ch + 0.5;
    showH = hasHorizontal_ && docSize.width > cw + 0.5;
    if (legacy) {
      // A legacy scroller takes room from the other axis. On a 300-wide view with a 1-point border
      // and a 290-wide document, cw is 298, so no horizontal scroller is needed at first. Once the
      // vertical one is shown, the test is against 283.5, and the horizontal scroller shows too.
      if (showV && !showH) showH = hasHorizontal_ && docSize.width > cw - sw + 0.5;
      if (showH && !showV) showV = hasVertical_ && docSize.height > ch - sw + 0.5;
    }
  }
  if (legacy) {
    if (showV) cw -= sw;
    if (showH) ch -= sw;
  }
  cw = std::max(0.0, cw);
  ch = std::max(0.0, ch);
  // Bottom-left coordinates: the clip view sits under the header.
  if (header) {
    // Example: a 300x200 frame, a 1-point border, a 20-point header and legacy scrollers both
    // shown give a header at (1,179,283,20), content at (1,16,283,163), the vertical scroller at
    // (284,16,15,163) and the horizontal one at (1,1,283,15).
    headerClip_->setFrame(NSMakeRect(border, size.height - border - hh, cw, hh));
    // At least the document's width, so the header still covers every column when scrolled
    // sideways.
    header->setFrameSize({std::max(cw, doc ? docSize.width : 0.0), hh});
  }
  contentView_->setFrame(NSMakeRect(border, border + (legacy && showH ? sw : 0), cw, ch));
  vertical_->setHidden(!showV);
  horizontal_->setHidden(!showH);
  const CGFloat vLen = size.height - 2 * border - hh - (showH ? sw : 0);
  vertical_->setFrame(NSMakeRect(size.width - border - sw, border + (showH ? sw : 0), sw, std::max(sw + 1, vLen)));
  horizontal_->setFrame(NSMakeRect(border, border, std::max(sw + 1, size.width - 2 * border - (showV ? sw : 0)), sw));
  // Cleared before reflecting, so the autohide check there can ask for another layout.
  tiling_ = false;
  reflectScrolledClipView(contentView_.get());
}

void NSScrollView::reflectScrolledClipView(NSClipView* clip) {
  // Only the content clip's moves are reflected. The header clip's scrolling is ignored.
  if (!clip || clip != contentView_.get()) return;
  auto doc = documentView();
  if (!doc) return;
  const NSRect d = doc->frame();
  const NSRect b = clip->bounds();
  const CGFloat rangeY = d.size.height - b.size.height;
  const CGFloat rangeX = d.size.width - b.size.width;
  // Value 0 is the top: for a flipped document that is origin 0.
  double v = 0, h = 0;
  // Example: a flipped 1000-point document in a 200-point clip at y 400 gives rangeY 800, off 0.5
  // and value 0.5. Unflipped at y 600, off is 0.75 and the value is 0.25, since the top there is
  // the largest y.
  if (rangeY > 0) {
    const double off = (b.origin.y - d.origin.y) / rangeY;
    v = doc->isFlipped() ? off : 1 - off;
  }
  if (rangeX > 0) h = (b.origin.x - d.origin.x) / rangeX;
  // The knob proportion is the visible share: 200 of 1000 gives 0.2. An empty document counts as
  // fully visible.
  const double pv = d.size.height > 0 ? std::min(1.0, b.size.height / d.size.height) : 1;
  const double ph = d.size.width > 0 ? std::min(1.0, b.size.width / d.size.width) : 1;
  // Set only on change, since each setter repaints the scroller.
  if (vertical_->knobProportion() != pv) vertical_->setKnobProportion(pv);
  if (horizontal_->knobProportion() != ph) horizontal_->setKnobProportion(ph);
  // Only a move shows on the scrollers: the value is set when it changes.
  if (std::abs(vertical_->doubleValue() - v) > 1e-9) vertical_->setFloatValue(static_cast<float>(v));
  if (std::abs(horizontal_->doubleValue() - h) > 1e-9) horizontal_->setFloatValue(static_cast<float>(h));
  // The header scrolls sideways with the rows but never vertically.
  if (headerClip_->superview()) headerClip_->scrollToPoint({b.origin.x, 0});
  // A document that grew or shrank may change which scrollers autohide.
  if (autohides_ && !tiling_) {
    // A scroller whose hidden state equals its need is out of date (hidden but needed, or shown
    // but not needed), so layout is redone.
    const bool needV = hasVertical_ && rangeY > 0.5, needH = hasHorizontal_ && rangeX > 0.5;
    if (vertical_->isHidden() == needV || horizontal_->isHidden() == needH) tile();
  }
}

// The inverse of reflectScrolledClipView. On a flipped document with a range of 800, a vertical
// value of 0.5 scrolls to y 400.
void NSScrollView::ScrollerDidMove(NSObject* sender) {
  auto doc = documentView();
  if (!doc) return;
  const NSRect d = doc->frame();
  const NSRect b = contentView_->bounds();
  NSPoint p = b.origin;
  if (sender == vertical_.get()) {
    const double range = std::max(0.0, d.size.height - b.size.height);
    const double v = vertical_->doubleValue();
    p.y = d.origin.y + (doc->isFlipped() ? v : 1 - v) * range;
  } else if (sender == horizontal_.get()) {
    p.x = d.origin.x + horizontal_->doubleValue() * std::max(0.0, d.size.width - b.size.width);
  } else {
    // A sender that is neither installed scroller is ignored.
    return;
  }
  contentView_->scrollToPoint(p);
}

void NSScrollView::scrollWheel(NSEvent* event) {
  auto doc = documentView();
  if (!doc) return;
  // A notch up shows what lies above.
  const double dy = event->deltaY() * lineScroll_;
  // Example: a deltaY of 1 with the default lineScroll_ of 40 moves 40 points toward the
  // document's top. With no document the event is consumed, not passed on.
  NSPoint p = contentView_->bounds().origin;
  p.y += doc->isFlipped() ? -dy : dy;
  contentView_->scrollToPoint(p);
}

void NSScrollView::sizeDidChange() { tile(); }

void NSScrollView::drawRect(NSRect) {
  // Every border type except NSNoBorder draws the same 1-point grey frame, matching the 1-point
  // inset tile() reserves.
  if (borderType_ == NSNoBorder) return;
  NSColor(0.75, 0.75, 0.75, 1).setFill();
  const NSSize s = frame().size;
  NSRectFill(NSMakeRect(0, 0, s.width, 1));
  NSRectFill(NSMakeRect(0, s.height - 1, s.width, 1));
  NSRectFill(NSMakeRect(0, 0, 1, s.height));
  NSRectFill(NSMakeRect(s.width - 1, 0, 1, s.height));
}
