// Factories of flat buttons, and title colours.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"

namespace ButtonTextColor {

// A flat button filled by its layer: recessed bezel, momentary push-in,
// no focus ring, image scaled on both axes, no border, empty title.
std::shared_ptr<NSButton> CreateColor_Color_Radius(NSRect frame, std::shared_ptr<NSColor> color, float radius);
// An image button (a nil image makes an invisible click area): regular
// square bezel, momentary push-in, no focus ring, image scaled on both
// axes, no border, empty title.
std::shared_ptr<NSButton> CreateImage_Image(NSRect frame, std::shared_ptr<NSImage> image);
// Colours the whole title as it is now; a later setTitle drops the colour.
void setTextColor(NSButton& button, std::shared_ptr<NSColor> color);

}  // namespace ButtonTextColor
