/*
 * Static helpers that set shadow, corner and border properties on a view or its layer; the layer
 * helpers do nothing when given a null layer.
 */
#include "toolkit/ui/NSViewEffect.h"

void NSViewEffect::YinyingNSView_Color(NSView& view, std::shared_ptr<NSColor> color) {
  auto shadow = std::make_shared<NSShadow>();
  // A zero offset spreads the blur evenly on all four sides.
  shadow->setShadowOffset({0, 0});
  shadow->setShadowBlurRadius(3);
  shadow->setShadowColor(std::move(color));
  view.setShadow(shadow);
  view.setWantsLayer(true);
}

bool NSViewEffect::Yinying_Color(CALayer* layer, std::shared_ptr<NSColor> color) {
  if (!layer) return false;
  layer->setShadowColor(std::move(color));
  layer->setShadowOffset({0, 0});
  layer->setShadowOpacity(0.2f);
  layer->setShadowRadius(3);
  return false;
}

void NSViewEffect::Yuanjiao_cornerRadius(CALayer* layer, double radius) {
  if (!layer) return;
  layer->setCornerRadius(radius);
  // masksToBounds clips the layer's content and sublayers to the rounded corners.
  layer->setMasksToBounds(true);
}

void NSViewEffect::Miaobian_borderWidth_borderColor(CALayer* layer, double width, std::shared_ptr<NSColor> color) {
  if (!layer) return;
  layer->setBorderWidth(width);
  layer->setBorderColor(std::move(color));
}
