// Colours written as six hexadecimal digits ("eef3f7").
#pragma once

#include <memory>
#include <string_view>

#include "platform/appkit/NSColor.h"

namespace NSColorExternal {

// White space and line ends are trimmed from both ends and the text is
// upper-cased; unless exactly six characters remain the colour is white
// (a leading "#" included). Each pair is a channel divided by 255 in single
// precision, alpha 1. A pair that is not hexadecimal reads as 0.
std::shared_ptr<NSColor> ColorHex(std::string_view hex);

}  // namespace NSColorExternal
