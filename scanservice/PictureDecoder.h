// Pictures the application's image decoders cannot read, turned into PNG
// here: HEIF/HEIC through libheif and camera raw through libraw. The bytes
// come from the medium and are treated as hostile: sizes are bounded before
// anything is decoded, garbage gives nullopt, and the picture handed back is
// at most kMaxPreviewSide pixels on its longer side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zk::scanservice {

inline constexpr int kMaxPreviewSide = 4096;
// Pictures larger than this (in pixels, before scaling) are not decoded.
inline constexpr uint64_t kMaxDecodedPixels = 160ull * 1000 * 1000;

// Whether an extension (lower case, no dot) is decoded here.
bool IsHeifExtension(const std::string& extension);
bool IsCameraRawExtension(const std::string& extension);

std::optional<std::vector<uint8_t>> HeifToPng(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> CameraRawToPng(const std::vector<uint8_t>& bytes);

// 8-bit RGB rows (stride in bytes) as PNG, shrunk by whole-number box
// averaging until the longer side fits kMaxPreviewSide.
std::optional<std::vector<uint8_t>> RgbToPng(const uint8_t* rgb, int width, int height, int stride);

}  // namespace zk::scanservice
