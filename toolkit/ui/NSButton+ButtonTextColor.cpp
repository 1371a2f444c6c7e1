/*
 * Builds borderless, focus-ring-free momentary buttons in two forms: one filled by a rounded,
 * clipped layer colour, and one showing an image stretched on both axes. It also recolours a
 * button's current attributed title.
 */
#include "toolkit/ui/NSButton+ButtonTextColor.h"

namespace ButtonTextColor {

std::shared_ptr<NSButton> CreateColor_Color_Radius(NSRect frame, std::shared_ptr<NSColor> color, float radius) {
  auto b = std::make_shared<NSButton>(frame);
  b->setBezelStyle(NSBezelStyleRecessed);
  b->setButtonType(NSButtonTypeMomentaryPushIn);
  b->setFocusRingType(NSFocusRingTypeNone);
  b->setImageScaling(NSImageScaleAxesIndependently);
  b->setBordered(false);
  b->setTitle("");
  b->setWantsLayer(true);
  // The fill and corners live on the layer, which is used only after setWantsLayer(true). Masking
  // to bounds clips the fill to the radius.
  b->layer()->setBackgroundColor(std::move(color));
  b->layer()->setCornerRadius(radius);
  b->layer()->setMasksToBounds(true);
  return b;
}

std::shared_ptr<NSButton> CreateImage_Image(NSRect frame, std::shared_ptr<NSImage> image) {
  auto b = std::make_shared<NSButton>(frame);
  b->setBezelStyle(NSBezelStyleRegularSquare);
  b->setButtonType(NSButtonTypeMomentaryPushIn);
  b->setFocusRingType(NSFocusRingTypeNone);
  b->setImageScaling(NSImageScaleAxesIndependently);
  b->setBordered(false);
  b->setImage(std::move(image));
  b->setImagePosition(NSImageOverlaps);  // the image as the button's background, under any title
  b->setTitle("");
  return b;
}

void setTextColor(NSButton& button, std::shared_ptr<NSColor> color) {
  NSAttributedString title = button.attributedTitle();
  // The range spans the whole current title. The colour is added over the title's existing
  // attributes, and the changed copy is set back on the button.
  title.addForegroundColor(std::move(color), NSMakeRange(0, title.length()));
  button.setAttributedTitle(title);
}

}  // namespace ButtonTextColor
