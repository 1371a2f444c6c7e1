/*
 * A view that paints a rounded colour fill and hosts an inner borderless button, inset 5 points on
 * each side. Title, font, text colour, image, target and action are forwarded to the inner button.
 * Each forward is skipped when the button is null, since setBt can replace or clear it. drawRect
 * paints the fill, then re-fits the inner button to the current bounds.
 */
#include "toolkit/ui/NSButtonColor.h"

#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSViewColor.h"

NSButtonColor::NSButtonColor(NSRect frame) : NSView(frame) {
  // For a 100 × 30 frame the inner button sits at x 5, 90 wide, full height.
  Bt_ = std::make_shared<NSButton>(NSMakeRect(5, 0, frame.size.width - 10, frame.size.height));
  Bt_->setBezelStyle(NSBezelStyleRegularSquare);
  Bt_->setButtonType(NSButtonTypeMomentaryPushIn);
  Bt_->setFocusRingType(NSFocusRingTypeNone);
  Bt_->setImageScaling(NSImageScaleProportionallyDown);
  Bt_->setImagePosition(NSImageLeft);
  Bt_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  Bt_->setBordered(false);
  addSubview(Bt_);
}

void NSButtonColor::setBackgroundColor(std::shared_ptr<NSColor> c) {
  backgroundColor_ = std::move(c);
  setNeedsDisplay(true);
}

void NSButtonColor::setTitle(const std::string& title) {
  if (!Bt_) return;
  Bt_->setTitle(title);
  // The tool tip carries the whole title, which middle truncation may cut.
  Bt_->setToolTip(title);
}
void NSButtonColor::setFont(std::shared_ptr<NSFont> font) {
  if (Bt_) Bt_->setFont(std::move(font));
}
void NSButtonColor::setTextColor(std::shared_ptr<NSColor> color) {
  if (Bt_) ButtonTextColor::setTextColor(*Bt_, std::move(color));
}
void NSButtonColor::setAction(SEL action) {
  if (Bt_) Bt_->setAction(std::move(action));
}
void NSButtonColor::setTarget(const std::shared_ptr<NSObject>& target) {
  if (Bt_) Bt_->setTarget(target);
}
void NSButtonColor::setImage(std::shared_ptr<NSImage> image) {
  if (Bt_) Bt_->setImage(std::move(image));
}

void NSButtonColor::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  NSColoredViewFill(*this, backgroundColor_, cornerRadius_);
  // The inner button follows every resize, 5 points in from each side.
  if (Bt_) Bt_->setFrame(NSMakeRect(5, 0, bounds().size.width - 10, bounds().size.height));
}
