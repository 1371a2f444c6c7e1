/*
 * Picks a view's appearance from its widget's palette: a window colour lightness below 128, on
 * Qt's 0 to 255 scale, means dark.
 */
#include "platform/appkit/NSAppearance.h"

#include <QPalette>
#include <QWidget>

#include "platform/appkit/NSView.h"

std::shared_ptr<NSAppearance> NSView::effectiveAppearance() const {
  const bool dark = widget()->palette().color(QPalette::Window).lightness() < 128;
  return NSAppearance::appearanceNamed(dark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua);
}
