// What decoding one picture of a HEIF file will really do, read from the
// file's item boxes before anything is decoded: every coded picture a grid
// (or overlay, or derived picture) names is decoded once per time it is
// named, alpha pictures with it, and each reads the bytes of its extents.
// A grid or overlay is drawn on a canvas of the size its own data gives,
// which its parts need not fill: it counts at least that canvas. A coded
// picture is made the size its parameter sets name (HEVC sequence
// parameter sets, AV1 sequence headers, in its configuration box or its
// own data), whatever its ispe says: it counts the larger of the two.
// A grid whose tiles all name one small coded picture claims many pixels
// for few bytes, however large the file around it is.
//
// Layout read (ISO base media boxes, big-endian): meta (full box) holding
// iinf/infe (item types), iloc (extents), iref (dimg, auxl references),
// iprp/ipco/ipma (ispe sizes, hvcC and av1C parameter sets) and idat (a
// grid's or overlay's data). Every count, depth and size is bounded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zk::scanservice {

struct HeifCost {
  // Pixels decoded in all: each coded picture's size, once per reference;
  // a grid or overlay no less than its canvas.
  uint64_t decodedPixels = 0;
  // Coded pictures decoded, counting repeats.
  uint64_t decodes = 0;
  // Distinct bytes of the file the decoded pictures read (overlapping and
  // repeated extents counted once).
  uint64_t codedBytes = 0;
};

// The cost of decoding item `item` of the HEIF file; nullopt when the file's
// boxes do not describe that item in a way this reader follows (what the
// decoder would take on trust is then refused).
std::optional<HeifCost> HeifDecodeCost(const uint8_t* data, std::size_t size, uint32_t item);

// Whether a picture of that cost is decoded: at most kMaxDecodeWorkPixels in
// all (about a second of work), at most kMaxDecodes coded pictures, and
// above kCheapPixels no more than kMaxPixelsPerByte pixels for each distinct
// coded byte.
bool HeifCostAllowed(const HeifCost& cost);

inline constexpr uint64_t kMaxDecodeWorkPixels = 64ull * 1000 * 1000;
inline constexpr uint64_t kMaxDecodes = 1024;

}  // namespace zk::scanservice
