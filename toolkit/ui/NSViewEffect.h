// Layer effects: the cards' drop shadow, rounded corners, borders.
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"

class NSViewEffect {
 public:
  // A shadow of offset (0, 0), blur 3 and the colour; the view becomes
  // layer-backed. The superview paints it behind the view.
  static void YinyingNSView_Color(NSView& view, std::shared_ptr<NSColor> color);
  // Shadow colour, offset (0, 0), opacity 0.2, radius 3; answers false.
  static bool Yinying_Color(CALayer* layer, std::shared_ptr<NSColor> color);
  static void Yuanjiao_cornerRadius(CALayer* layer, double radius);
  static void Miaobian_borderWidth_borderColor(CALayer* layer, double width, std::shared_ptr<NSColor> color);
};
