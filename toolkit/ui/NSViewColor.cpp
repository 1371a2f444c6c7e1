#include "toolkit/ui/NSViewColor.h"

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

void NSColoredViewFill(const NSView& view, const std::shared_ptr<NSColor>& color, float cornerRadius) {
  if (cornerRadius > 0)
    NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(view.bounds(), cornerRadius, cornerRadius)->addClip();
  if (color) {
    color->set();
    // The fill replaces what is inside the clip; drawn over the window's
    // shared backing store it keeps what lies beneath showing through a
    // translucent colour.
    NSRectFillUsingOperation(view.bounds(), NSCompositingOperationCopy);
  }
}

void NSViewColor::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  NSColoredViewFill(*this, backgroundColor_, cornerRadius_);
}

void NSViewColor::mouseDown(NSEvent* event) {
  NSView::mouseDown(event);
  if (handlerMouseDown) handlerMouseDown(event);
}

CGFloat NSViewColor::shadowCornerRadius() const {
  return cornerRadius_ > 0 ? cornerRadius_ : NSView::shadowCornerRadius();
}
