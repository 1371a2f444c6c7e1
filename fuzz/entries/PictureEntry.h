// Pictures from the medium: the HEIF and camera raw decoders the scan
// service's decoding child runs. The first byte picks the decoder (bit 0)
// and whether the smallest picture is asked for (bit 1); the rest is the
// file. Whatever comes back must be a PNG, or a JPEG for a raw preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scanservice/PictureDecoder.h"

namespace zk::fuzz::picture {

inline void FuzzPicture(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool raw = data[0] & 1, smallest = data[0] & 2;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const auto out = raw ? zk::scanservice::CameraRawToPng(bytes, smallest)
                       : zk::scanservice::HeifToPng(bytes, smallest);
  if (!out) return;
  const bool png = out->size() > 8 && (*out)[0] == 0x89 && (*out)[1] == 'P';
  const bool jpeg = raw && smallest && out->size() > 2 && (*out)[0] == 0xFF && (*out)[1] == 0xD8;
  if (!png && !jpeg) std::abort();
}

}  // namespace zk::fuzz::picture
