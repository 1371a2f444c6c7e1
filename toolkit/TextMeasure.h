// Measures text as the windows draw it: the system font at a size in
// points, wrapped to a box of the given width, the lines measured whole.
#pragma once

#include <string_view>

namespace zk {

struct TextSize {
  double width = 0;
  double height = 0;
};

// The bounding size of the text in the system font of `fontSize` points,
// wrapped (at words, else anywhere) to `boxWidth` points.
TextSize MeasureText(std::string_view text, double fontSize, double boxWidth);

}  // namespace zk
