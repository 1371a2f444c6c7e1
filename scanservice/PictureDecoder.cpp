#include "scanservice/PictureDecoder.h"

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <png.h>

#include <algorithm>
#include <memory>

namespace zk::scanservice {

namespace {

bool SizeAllowed(int width, int height) {
  return width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodedPixels;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

bool IsHeifExtension(const std::string& extension) {
  return extension == "heic" || extension == "heif";
}

bool IsCameraRawExtension(const std::string& extension) {
  return extension == "cr2" || extension == "nef" || extension == "dng" || extension == "arw";
}

std::optional<std::vector<uint8_t>> RgbToPng(const uint8_t* rgb, int width, int height, int stride) {
  if (!rgb || !SizeAllowed(width, height) || stride < width * 3) return std::nullopt;
  int factor = 1;
  while ((width + factor - 1) / factor > kMaxPreviewSide || (height + factor - 1) / factor > kMaxPreviewSide) ++factor;
  const int outW = (width + factor - 1) / factor;
  const int outH = (height + factor - 1) / factor;
  std::vector<uint8_t> pixels(static_cast<std::size_t>(outW) * outH * 3);
  for (int y = 0; y < outH; ++y) {
    for (int x = 0; x < outW; ++x) {
      unsigned sum[3] = {0, 0, 0};
      unsigned n = 0;
      for (int sy = y * factor; sy < std::min(height, (y + 1) * factor); ++sy) {
        const uint8_t* row = rgb + static_cast<std::size_t>(sy) * stride;
        for (int sx = x * factor; sx < std::min(width, (x + 1) * factor); ++sx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += row[sx * 3 + c];
      }
      uint8_t* out = &pixels[(static_cast<std::size_t>(y) * outW + x) * 3];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(sum[c] / n);
    }
  }

  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, outW, outH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < outH; ++y) png_write_row(png, &pixels[static_cast<std::size_t>(y) * outW * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::vector<uint8_t>> HeifToPng(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 12) return std::nullopt;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return std::nullopt;
  heif_context_set_maximum_image_size_limit(ctx.get(), 32768);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
    return std::nullopt;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif_image_handle_release);
  if (!SizeAllowed(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
    return std::nullopt;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
          heif_error_Ok ||
      !rawImage)
    return std::nullopt;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  return RgbToPng(plane, heif_image_get_width(image.get(), heif_channel_interleaved),
                  heif_image_get_height(image.get(), heif_channel_interleaved), stride);
}

std::optional<std::vector<uint8_t>> CameraRawToPng(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 16) return std::nullopt;
  auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.max_raw_memory_mb = 1024;
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_bps = 8;
  if (raw->open_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) return std::nullopt;
  const int w = raw->imgdata.sizes.width;
  const int h = raw->imgdata.sizes.height;
  if (!SizeAllowed(w, h)) return std::nullopt;
  // A preview needs no full-size demosaic of a large sensor.
  if (w > kMaxPreviewSide || h > kMaxPreviewSide) raw->imgdata.params.half_size = 1;
  if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
  int error = 0;
  libraw_processed_image_t* made = raw->dcraw_make_mem_image(&error);
  if (!made) return std::nullopt;
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> processed(made, LibRaw::dcraw_clear_mem);
  if (processed->type != LIBRAW_IMAGE_BITMAP || processed->colors != 3 || processed->bits != 8) return std::nullopt;
  if (static_cast<uint64_t>(processed->data_size) <
      static_cast<uint64_t>(processed->width) * processed->height * 3)
    return std::nullopt;
  return RgbToPng(processed->data, processed->width, processed->height, processed->width * 3);
}

}  // namespace zk::scanservice
