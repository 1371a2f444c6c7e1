/*
 * Paints table selection and background. Each override lets the base class draw first, then fills
 * the dirty rectangle with its own colour over it. The blue row and the table background choose
 * their colour from BDIsLightAppearance, which reads the lightness of the widget palette's window
 * colour.
 */
#include "toolkit/ui/BDTableRowView.h"

#include <QPalette>
#include <QWidget>

#include "platform/appkit/NSGraphicsContext.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"

bool BDIsLightAppearance(const NSView& view) {
  // Qt lightness runs 0 to 255; 128 and up counts as light, so a window colour of lightness 127 is
  // treated as dark.
  return view.widget()->palette().color(QPalette::Window).lightness() >= 128;
}

void BDTableRowView::drawSelectionInRect(NSRect dirtyRect) {
  NSTableRowView::drawSelectionInRect(dirtyRect);
  NSColorExternal::ColorHex("c3d2dd")->setFill();
  NSRectFill(dirtyRect);
}

void BDTableRowBlueView::drawSelectionInRect(NSRect dirtyRect) {
  NSTableRowView::drawSelectionInRect(dirtyRect);
  if (BDIsLightAppearance(*this)) NSColor::colorWithCalibratedRed_green_blue_alpha(0, 146 / 255.0, 237 / 255.0, 1)->setFill();
  else NSColor::colorWithCalibratedRed_green_blue_alpha(229 / 255.0, 229 / 255.0, 229 / 255.0, 1)->setFill();
  NSRectFill(dirtyRect);
}

void BDTableRowGrayView::drawSelectionInRect(NSRect dirtyRect) {
  NSTableRowView::drawSelectionInRect(dirtyRect);
  NSColor::colorWithCalibratedRed_green_blue_alpha(214 / 255.0, 214 / 255.0, 214 / 255.0, 1)->setFill();
  NSRectFill(dirtyRect);
}

void NSTableBackground::drawRect(NSRect dirtyRect) {
  NSTableView::drawRect(dirtyRect);
  if (BDIsLightAppearance(*this)) NSColor::colorWithCalibratedWhite_alpha(1, 1)->setFill();
  else NSColor::colorWithCalibratedRed_green_blue_alpha(50 / 255.0, 52 / 255.0, 54 / 255.0, 0.5)->setFill();
  NSRectFill(dirtyRect);
}
