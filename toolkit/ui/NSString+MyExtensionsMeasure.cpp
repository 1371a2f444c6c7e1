/*
 * All three functions measure through Measure. It takes the system font, at the standard size when
 * fontSize is 0 or less, and asks for the bounding size wrapped at the given width, with
 * line-fragment origin and font leading included.
 */
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"

#include "platform/appkit/NSFont.h"

namespace NSString_MyExtensions {
namespace {
NSSize Measure(std::string_view text, float fontSize, double width) {
  const auto font = NSFont::systemFontOfSize(fontSize > 0 ? fontSize : NSFont::systemFontSize());
  return NSStringBoundingSize(text, *font, {width, 0},
                              NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading);
}
}  // namespace

float WidthForString(std::string_view text, float fontSize) {
  // The fixed 600-point box wraps longer text rather than measuring it on one line.
  return static_cast<float>(Measure(text, fontSize, 600).width);
}

float HeightForString_Width(std::string_view text, float fontSize, double width) {
  return static_cast<float>(Measure(text, fontSize, width).height);
}

float WidthForString_MaxWidth(std::string_view text, float fontSize, float maxWidth) {
  return static_cast<float>(Measure(text, fontSize, maxWidth).width);
}

}  // namespace NSString_MyExtensions
