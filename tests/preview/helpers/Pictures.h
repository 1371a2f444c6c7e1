// Pictures the application cannot decode itself, made here: a HEIC encoded
// by libheif (HEVC) and a small uncompressed DNG camera raw.
#pragma once

#include <libheif/heif.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zk::test {

// Encodes in this process (the encoder keeps memory until exit).
inline std::vector<uint8_t> EncodeHeic(int w, int h) {
  std::vector<uint8_t> out;
  // Every handle starts out null, and the chained conditions stop at the first failure, so the
  // releases at the end free only what was actually made.
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
      heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
    int stride = 0;
    uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Interleaved RGB takes three bytes per pixel, and rows start at multiples of the stride
        // the library returns, which may be more than w * 3.
        uint8_t* px = p + y * stride + x * 3;
        // Columns below w / 2 form the left half: with w = 5, columns 0 and 1 are red and columns
        // 2 to 4 are blue.
        const bool left = x < w / 2;
        px[0] = left ? 220 : 20;
        px[1] = 30;
        px[2] = left ? 20 : 220;
      }
    heif_encoder_set_lossy_quality(encoder, 90);
    if (heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      // A lambda without captures converts to the plain function pointer the writer needs; the
      // output vector arrives through the user pointer and each chunk is appended to it.
      writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* v = static_cast<std::vector<uint8_t>*>(user);
        v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      };
      heif_context_write(ctx, &writer, &out);
    }
  }
  // Released in the reverse order of creation, and each only when it was made.
  if (handle) heif_image_handle_release(handle);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

// A w x h HEIC: the left half red, the right half blue. Empty when no
// HEVC encoder is there. Made in a child process, which ends without the
// exit-time leak check that the encoder's own allocations would fail.
inline std::vector<uint8_t> MakeHeic(int w, int h) {
  int fds[2];
  // The encoded bytes come back over a pipe from a child process, so the encoder's memory never
  // lives in the test process.
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto bytes = EncodeHeic(w, h);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    // _exit skips the exit handlers, and with them the leak check; the status is 1 when the pipe
    // took fewer bytes than were encoded.
    _exit(done == bytes.size() ? 0 : 1);
  }
  // The parent closes its own write end first, otherwise read would never see end of file once the
  // child exits.
  close(fds[1]);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  // Reads until end of file, which comes when the child's write end closes at its exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fds[0]);
  int status = 0;
  // A failed fork, a failed wait, or a child that did not exit with status 0 all return empty,
  // even when some bytes were read.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

// A w x h uncompressed 16-bit DNG with an RGGB mosaic: the left half lit in
// its red sites, the right half in its blue sites.
inline std::vector<uint8_t> MakeDng(int w, int h) {
  // Writes a little-endian TIFF header whose first directory starts at offset 8, immediately after
  // it.
  std::vector<uint8_t> d(8, 0);
  auto put16 = [&](size_t at, uint16_t v) { d[at] = v & 0xFF, d[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = (v >> (8 * i)) & 0xFF;
  };
  std::memcpy(d.data(), "II*\0", 4);
  put32(4, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian bytes
  };
  auto shorts = [](std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> b;
    for (uint16_t x : v) b.push_back(x & 0xFF), b.push_back(x >> 8);
    return b;
  };
  auto longs = [](std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t x : v)
      for (int i = 0; i < 4; ++i) b.push_back((x >> (8 * i)) & 0xFF);
    return b;
  };
  auto ascii = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
  // Each sample takes two bytes, so an 8 x 4 picture needs 64 bytes of strip data.
  const uint32_t dataSize = uint32_t(w) * h * 2;
  std::vector<uint8_t> matrix;  // identity, as signed rationals
  // Indices 0, 4 and 8 lie on the diagonal of a 3 x 3 matrix, so these entries read 1/1 and all
  // the others 0/1.
  for (int i = 0; i < 9; ++i) {
    auto r = longs({uint32_t(i % 4 == 0 ? 1 : 0), 1});
    matrix.insert(matrix.end(), r.begin(), r.end());
  }
  std::vector<Entry> entries = {
      {254, 4, 1, longs({0})},
      {256, 4, 1, longs({uint32_t(w)})},
      {257, 4, 1, longs({uint32_t(h)})},
      {258, 3, 1, shorts({16})},
      {259, 3, 1, shorts({1})},
      {262, 3, 1, shorts({32803})},
      {271, 2, 7, ascii("Zemvok")},
      {272, 2, 5, ascii("Test")},
      {273, 4, 1, longs({0})},  // filled below
      {274, 3, 1, shorts({1})},
      {277, 3, 1, shorts({1})},
      {278, 4, 1, longs({uint32_t(h)})},
      {279, 4, 1, longs({dataSize})},
      {284, 3, 1, shorts({1})},
      {33421, 3, 2, shorts({2, 2})},
      {33422, 1, 4, {0, 1, 1, 2}},
      {50706, 1, 4, {1, 4, 0, 0}},
      {50708, 2, 12, ascii("Zemvok Test")},
      {50717, 4, 1, longs({65535})},
      {50721, 10, 9, matrix},
      {50778, 3, 1, shorts({21})},
  };
  const size_t ifd = 8;
  // The directory holds a two-byte count, twelve bytes per entry and a four-byte offset to the
  // next directory, left zero here; with 21 entries it ends at 8 + 2 + 252 + 4 = 266.
  size_t extra = ifd + 2 + entries.size() * 12 + 4;
  d.resize(extra);
  put16(ifd, uint16_t(entries.size()));
  std::vector<std::pair<size_t, size_t>> outside;  // (entry value slot, entry index)
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = ifd + 2 + i * 12;
    put16(at, entries[i].tag);
    put16(at + 2, entries[i].type);
    put32(at + 4, entries[i].count);
    // A value of up to four bytes sits inside its entry; a longer one is appended after the
    // directory at an even offset, and the entry stores that offset.
    if (entries[i].value.size() <= 4) {
      for (size_t k = 0; k < entries[i].value.size(); ++k) d[at + 8 + k] = entries[i].value[k];
    } else {
      if (d.size() % 2) d.push_back(0);
      put32(at + 8, uint32_t(d.size()));
      d.insert(d.end(), entries[i].value.begin(), entries[i].value.end());
    }
  }
  while (d.size() % 16) d.push_back(0);
  const uint32_t dataAt = uint32_t(d.size());
  // StripOffsets is the ninth entry (index 8), so its value slot sits at this fixed place;
  // reordering the entries would make this write land in the wrong entry.
  put32(ifd + 2 + 8 * 12 + 8, dataAt);  // StripOffsets
  d.resize(d.size() + dataSize);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // In the RGGB layout, red sites are at even rows and even columns, and blue sites are at odd
      // rows and odd columns.
      const bool red = (y % 2 == 0 && x % 2 == 0), blue = (y % 2 == 1 && x % 2 == 1);
      const bool left = x < w / 2;
      // A lit site gets 52000 and every other site 3000, so each half shows one dominant color.
      const uint16_t v = (left && red) || (!left && blue) ? 52000 : 3000;
      put16(dataAt + (size_t(y) * w + x) * 2, v);
    }
  return d;
}

}  // namespace zk::test
