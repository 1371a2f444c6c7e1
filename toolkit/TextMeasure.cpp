/*
 * Measures the logical size of text with Pango on Cairo. The text is re-encoded as UTF-8, then a
 * throwaway context and layout are built under one process-wide lock. The layout gets the family
 * list at an absolute size, is wrapped when a usable width is given, and its extents are converted
 * from Pango units back to points.
 */
#include "toolkit/TextMeasure.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>
#include <string>

#include "platform/foundation/Text.h"

namespace zk {
namespace {

// The system font: a sans face, falling back to one with CJK glyphs.
constexpr const char* kSystemFamilies = "Noto Sans CJK SC,Noto Sans,DejaVu Sans,Sans";

// One mutex shared by every call, created on first use; it serialises all work on the default
// Cairo font map.
std::mutex& LayoutMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

TextSize MeasureText(std::string_view text, double fontSize, double boxWidth) {
  // Empty text and sizes that are zero, negative, NaN or infinite return 0 × 0 without touching
  // Pango; the `!(fontSize > 0)` form also rejects NaN.
  if (text.empty() || !(fontSize > 0) || !std::isfinite(fontSize)) return {};
  const std::string valid = EncodeUtf8(DecodeUtf8(text));  // Pango wants valid UTF-8

  std::lock_guard<std::mutex> lock(LayoutMutex());
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(context, 72.0);  // one point is one unit
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kSystemFamilies);
  // Absolute size in Pango units: a 12-point font is 12 × 1024 = 12288.
  pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // Any other width leaves the layout unwrapped, one line per paragraph.
  if (boxWidth > 0 && std::isfinite(boxWidth) && boxWidth < 1e7) {
    pango_layout_set_width(layout, static_cast<int>(boxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
  PangoRectangle logical{};
  // Logical extents, not ink extents, so line spacing and advances count rather than only painted
  // pixels.
  pango_layout_get_extents(layout, nullptr, &logical);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  // Back from Pango units: a logical width of 20480 is 20480 / 1024 = 20 points.
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace zk
