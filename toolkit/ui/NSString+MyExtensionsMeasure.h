// Text measuring of the string categories, in the system font of the given
// size in points (0: the standard size): the width in a box 600 points
// wide; the height wrapped to a width; the width wrapped to a maximum width.
// Lines break at words (else anywhere); line heights include the font's
// leading. Main thread (fonts need the application object).
#pragma once

#include <string_view>

namespace NSString_MyExtensions {

float WidthForString(std::string_view text, float fontSize);
float HeightForString_Width(std::string_view text, float fontSize, double width);
float WidthForString_MaxWidth(std::string_view text, float fontSize, float maxWidth);

}  // namespace NSString_MyExtensions
