/*
 * Keeps a weakly held document view inside a clip view and scrolls it by moving the clip view's
 * bounds origin, which scrollToPoint and the two resize hooks clamp to the document's frame with
 * constrainScrollPoint. setDocumentView, scrollToPoint, sizeDidChange and subviewFrameDidChange
 * all end in BoundsDidChange. It tells a document that implements NSClipViewDocument, then lets an
 * enclosing NSScrollView reflect the change, then posts the bounds notification only when the
 * origin really moved. ScrollDocumentForKey turns navigation keys into one scrollToPoint call on
 * the clip view that holds a document.
 */
#include "platform/appkit/NSClipView.h"

#include <QWidget>
#include <algorithm>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/dispatch/NSNotificationCenter.h"

NSClipView::NSClipView(NSRect frame) : NSView(frame) {}

void NSClipView::setDocumentView(const std::shared_ptr<NSView>& view) {
  // Setting the same view again does nothing; a different old document is removed from this view
  // before the new one is stored.
  if (auto old = document_.lock()) {
    if (old == view) return;
    old->removeFromSuperview();
  }
  document_ = view;
  // Read before the origin is reset, so the notification fires only when the position really
  // changed, e.g. from (0,120) back to (0,0).
  const bool moved = !(bounds().origin == NSPoint{});
  setBoundsOrigin({0, 0});
  // Set first: the document's frame is read in our coordinates, which
  // follow its flippedness.
  if (view) addSubview(view);
  // Runs even when nothing moved, because the document itself changed and the scroll view must
  // reflect it.
  BoundsDidChange(moved);
}

bool NSClipView::isFlipped() const {
  auto doc = document_.lock();
  // With no document the clip view is not flipped.
  return doc && doc->isFlipped();
}

NSRect NSClipView::documentVisibleRect() const {
  auto doc = document_.lock();
  const NSRect b = bounds();
  if (!doc) return b;
  const NSRect d = doc->frame();
  // Intersects the clip bounds with the document frame and returns the overlap relative to the
  // document origin; bounds (0,50,100,80) over a frame (0,0,100,100) give (0,50,100,50).
  const double x0 = std::max(b.origin.x, d.origin.x), y0 = std::max(b.origin.y, d.origin.y);
  const double x1 = std::min(NSMaxX(b), NSMaxX(d)), y1 = std::min(NSMaxY(b), NSMaxY(d));
  // With no overlap the origin is still reported, but with zero size.
  if (x1 <= x0 || y1 <= y0) return NSMakeRect(x0 - d.origin.x, y0 - d.origin.y, 0, 0);
  return NSMakeRect(x0 - d.origin.x, y0 - d.origin.y, x1 - x0, y1 - y0);
}

NSPoint NSClipView::constrainScrollPoint(NSPoint p) const {
  auto doc = document_.lock();
  // Without a document the only scroll point is the origin.
  if (!doc) return {0, 0};
  const NSRect d = doc->frame();
  const NSSize s = frame().size;
  // The largest origin that keeps the clip view inside the document; a document smaller than the
  // clip view leaves its own origin as the only allowed point, so clamp's bounds never cross. A
  // document 300 high under a clip view 100 high gives maxY 200.
  const double maxX = std::max(d.origin.x, NSMaxX(d) - s.width);
  const double maxY = std::max(d.origin.y, NSMaxY(d) - s.height);
  return {std::clamp(p.x, d.origin.x, maxX), std::clamp(p.y, d.origin.y, maxY)};
}

void NSClipView::scrollToPoint(NSPoint point) {
  const NSPoint p = constrainScrollPoint(point);
  // A clamped point equal to the current origin needs no callbacks.
  if (p == bounds().origin) return;
  setBoundsOrigin(p);
  BoundsDidChange(true);
}

void NSClipView::BoundsDidChange(bool moved) {
  // Keeps this view alive through the three callbacks below, whatever they release.
  auto keep = shared_from_this();
  if (auto doc = std::dynamic_pointer_cast<NSClipViewDocument>(document_.lock()))
    doc->clipViewDidChangeVisibleRect(*this);
  if (auto scroll = std::dynamic_pointer_cast<NSScrollView>(superview())) scroll->reflectScrolledClipView(this);
  // The notification needs both a real move and the postsBoundsChangedNotifications flag; the
  // document and scroll view are told either way.
  if (moved && postsBounds_) NSNotificationCenter::defaultCenter()->postNotificationName_object(NSViewBoundsDidChangeNotification, this);
}

void NSClipView::sizeDidChange() {
  // A larger clip view may show past the end: pull back inside.
  const NSPoint p = constrainScrollPoint(bounds().origin);
  const bool moved = !(p == bounds().origin);
  if (moved) setBoundsOrigin(p);
  BoundsDidChange(moved);
}

void NSClipView::subviewFrameDidChange(NSView& subview) {
  // Only the document's frame matters: a shrunk document can leave the origin past its new end.
  if (&subview != document_.lock().get()) return;
  const NSPoint p = constrainScrollPoint(bounds().origin);
  const bool moved = !(p == bounds().origin);
  if (moved) setBoundsOrigin(p);
  BoundsDidChange(moved);
}

void NSClipView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  background_ = std::move(color);
  widget()->update();
}

void NSClipView::setDrawsBackground(bool on) {
  drawsBackground_ = on;
  widget()->update();
}

void NSClipView::drawRect(NSRect) {
  if (!drawsBackground_ || !background_) return;
  background_->setFill();
  // Fills the whole clip view in its own coordinates regardless of the dirty rectangle.
  NSRectFill(NSMakeRect(0, 0, frame().size.width, frame().size.height));
}

bool NSClipView::ScrollDocumentForKey(NSView& document, char32_t key, bool arrows, CGFloat line) {
  auto clip = std::dynamic_pointer_cast<NSClipView>(document.superview());
  // False when the document is not directly inside a clip view, so the caller can pass the key on.
  if (!clip) return false;
  const NSRect v = clip->documentVisibleRect();
  const CGFloat height = document.frame().size.height;
  // In a flipped document y grows downwards, so "down" is a larger y.
  const CGFloat down = document.isFlipped() ? 1 : -1;
  // A page is the visible height less one line of overlap, but at least one line; 300 visible with
  // a 60-point line scrolls 240.
  const CGFloat page = std::max<CGFloat>(v.size.height - line, line);
  CGFloat y = v.origin.y;
  switch (key) {
    // Home goes to the top: y 0 when flipped, otherwise the highest origin that still fits.
    case NSHomeFunctionKey: y = document.isFlipped() ? 0 : height - v.size.height; break;
    case NSEndFunctionKey: y = document.isFlipped() ? height - v.size.height : 0; break;
    case NSPageUpFunctionKey: y -= down * page; break;
    case NSPageDownFunctionKey: y += down * page; break;
    case NSUpArrowFunctionKey:
      if (!arrows) return false;
      y -= down * line;
      break;
    case NSDownArrowFunctionKey:
      if (!arrows) return false;
      y += down * line;
      break;
    default: return false;
  }
  // x stays as it is; scrollToPoint clamps y, so a page past either end stops at the document's
  // edge.
  clip->scrollToPoint({v.origin.x, y});
  return true;
}
