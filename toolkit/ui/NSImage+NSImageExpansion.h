// Images made of a colour, and JPEG re-compression aiming at a size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSImage.h"

namespace NSImageExpansion {

std::shared_ptr<NSImage> WithColor_Size(const std::shared_ptr<NSColor>& color, NSSize size);
// The compression factor: target × 1000 / data length, in single precision
// (not clamped; JPEG quality stops at 1).
float CompressionFactor(int64_t targetKB, size_t dataLength);
// JPEG of the image data in one pass at that factor; nullopt for no data or
// data that does not decode.
std::optional<std::vector<uint8_t>> CompressImgData_toAimKB(const std::optional<std::vector<uint8_t>>& data,
                                                            int64_t targetKB);

}  // namespace NSImageExpansion
