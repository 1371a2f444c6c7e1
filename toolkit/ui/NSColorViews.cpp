/*
 * Three views each fill only the dirty rectangle with one fixed colour (grey, green or an RGB
 * blue), without calling the base drawing.
 */
#include "toolkit/ui/NSColorViews.h"

#include "platform/appkit/NSGraphicsContext.h"

void NSGrayColorView::drawRect(NSRect dirty) {
  NSColor::grayColor()->setFill();
  NSRectFill(dirty);
}

void NSGreenColorView::drawRect(NSRect dirty) {
  NSColor::greenColor()->setFill();
  NSRectFill(dirty);
}

void NSBlueColorView::drawRect(NSRect dirty) {
  NSColor::colorWithRed_green_blue_alpha(8.0 / 255, 136.0 / 255, 250.0 / 255, 1)->setFill();
  NSRectFill(dirty);
}
