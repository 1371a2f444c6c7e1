// What a HEIF picture costs, read from its item boxes before anything is
// decoded (the rule that keeps grid bombs from the decoding child). The
// input is the picture fuzzer's: the first byte's bit 0 marks a raw file
// (skipped here), bit 1 asks for the smallest picture; the rest is the file.
// The cost of the picture libheif would decode must stay within the file
// and its bounds, and when it is allowed and cheap, the picture libheif
// then decodes is no larger than the pixels counted for it.
#pragma once

#include <libheif/heif.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "scanservice/PictureDecoder.h"
#include "scanservice/decoder/HeifCost.h"

namespace zk::fuzz::picture_cost {

// Pictures decoded to check the count against: small ones only, so that
// each input stays quick.
inline constexpr uint64_t kDecodeCheckPixels = 4ull * 1000 * 1000;

inline void FuzzPictureCost(const uint8_t* data, size_t size) {
  if (size < 2 || (data[0] & 1)) return;
  const bool smallest = data[0] & 2;
  const uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1;

  // Every item id the first bytes may name is costed without harm.
  for (uint32_t id : {0u, 1u, 2u, uint32_t(data[0] >> 2), 1000u + (data[0] >> 2)}) {
    const auto cost = zk::scanservice::HeifDecodeCost(file, fileSize, id);
    if (cost && (cost->codedBytes > fileSize || cost->decodes > zk::scanservice::kMaxDecodes + 1)) std::abort();
  }

  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return;
  heif_context_set_maximum_image_size_limit(ctx.get(), 32768);
  if (heif_context_read_from_memory_without_copy(ctx.get(), file, fileSize, nullptr).code != heif_error_Ok) return;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw) return;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
  heif_item_id item = 0;
  if (heif_context_get_primary_image_ID(ctx.get(), &item).code != heif_error_Ok) return;
  if (smallest && heif_image_handle_get_number_of_thumbnails(handle.get()) > 0) {
    heif_item_id id = 0;
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(handle.get(), id, &t).code == heif_error_Ok && t) {
      handle.reset(t);
      item = id;
    }
  }
  const auto cost = zk::scanservice::HeifDecodeCost(file, fileSize, item);
  if (!cost) return;
  if (cost->codedBytes > fileSize) std::abort();
  if (!zk::scanservice::HeifCostAllowed(*cost) || cost->decodedPixels > kDecodeCheckPixels) return;
  heif_image* image = nullptr;
  if (heif_decode_image(handle.get(), &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
          heif_error_Ok ||
      !image)
    return;
  const uint64_t w = uint64_t(std::max(heif_image_get_width(image, heif_channel_interleaved), 0));
  const uint64_t h = uint64_t(std::max(heif_image_get_height(image, heif_channel_interleaved), 0));
  heif_image_release(image);
  // The picture handed out is made of the coded pictures counted.
  if (w * h > cost->decodedPixels) std::abort();
}

}  // namespace zk::fuzz::picture_cost
