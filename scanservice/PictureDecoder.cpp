#include "scanservice/PictureDecoder.h"

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <png.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace zk::scanservice {

namespace {

bool SizeAllowed(int width, int height) {
  return width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodedPixels;
}

// The size allowed, and paid for by the file's bytes.
bool SizeAllowedFor(int width, int height, std::size_t fileBytes) {
  if (!SizeAllowed(width, height)) return false;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return pixels <= kCheapPixels || pixels / std::max<uint64_t>(fileBytes, 1) <= kMaxPixelsPerByte;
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

std::optional<std::vector<uint8_t>> HeifToPng(const std::vector<uint8_t>& bytes, bool smallest) {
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
  if (smallest) {
    // The smallest thumbnail the file carries, when it has one.
    const int count = std::min(heif_image_handle_get_number_of_thumbnails(handle.get()), 16);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), count);
    heif_image_handle* best = nullptr;
    uint64_t bestPixels = 0;
    for (heif_item_id id : ids) {
      heif_image_handle* t = nullptr;
      if (heif_image_handle_get_thumbnail(handle.get(), id, &t).code != heif_error_Ok || !t) continue;
      const uint64_t px = uint64_t(std::max(heif_image_handle_get_width(t), 0)) *
                          uint64_t(std::max(heif_image_handle_get_height(t), 0));
      if (px > 0 && (!best || px < bestPixels)) {
        if (best) heif_image_handle_release(best);
        best = t;
        bestPixels = px;
      } else {
        heif_image_handle_release(t);
      }
    }
    if (best) handle.reset(best);
  }
  if (!SizeAllowedFor(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()),
                      bytes.size()))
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

std::optional<std::vector<uint8_t>> CameraRawToPng(const std::vector<uint8_t>& bytes, bool smallest) {
  if (bytes.size() < 16) return std::nullopt;
  auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.max_raw_memory_mb = 1024;
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_bps = 8;
  if (raw->open_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) return std::nullopt;
  if (smallest && raw->unpack_thumb() == LIBRAW_SUCCESS) {
    // The preview the camera wrote: a JPEG is handed out as it is.
    int error = 0;
    libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&error);
    if (thumb) {
      std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> t(thumb, LibRaw::dcraw_clear_mem);
      if (t->type == LIBRAW_IMAGE_JPEG && t->data_size > 3 && t->data[0] == 0xFF && t->data[1] == 0xD8)
        return std::vector<uint8_t>(t->data, t->data + t->data_size);
      if (t->type == LIBRAW_IMAGE_BITMAP && t->colors == 3 && t->bits == 8 &&
          uint64_t(t->data_size) >= uint64_t(t->width) * t->height * 3)
        return RgbToPng(t->data, t->width, t->height, t->width * 3);
    }
  }
  const int w = raw->imgdata.sizes.width;
  const int h = raw->imgdata.sizes.height;
  if (!SizeAllowedFor(w, h, bytes.size())) return std::nullopt;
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

namespace {

// Decoding children at once.
constexpr int kMaxChildren = 2;
// Most PNG bytes a child may hand back (a kMaxPreviewSide square, unfiltered).
constexpr std::size_t kMaxChildReply = std::size_t(kMaxPreviewSide) * kMaxPreviewSide * 3 + (1u << 20);
// How long the service waits for a child in all (its CPU limit ends a busy
// one sooner; this ends one that sleeps).
constexpr auto kChildWait = std::chrono::seconds(60);

std::mutex g_childMutex;
std::condition_variable g_childFree;
int g_children = 0;

bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::mutex g_pathMutex;
std::string g_decoderPath;

std::string DecoderPath() {
  std::lock_guard<std::mutex> g(g_pathMutex);
  if (!g_decoderPath.empty()) return g_decoderPath;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + kPictureDecoderName;
}

// In the child between fork and exec (system calls only): rights dropped,
// limits set, nothing open but the socket (as 0 and 1). Never returns.
[[noreturn]] void ExecChild(int sock, const char* path, char* const* argv) {
  if (::dup2(sock, 0) < 0 || ::dup2(sock, 1) < 0) ::_exit(10);
  ::syscall(SYS_close_range, 2u, ~0u, 0u);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_FSIZE, &none);
  ::setrlimit(RLIMIT_CORE, &none);
  rlimit files{16, 16};
  ::setrlimit(RLIMIT_NOFILE, &files);
  rlimit cpu{kDecoderCpuSeconds, kDecoderCpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer reserves far more address space than it uses.)
  rlimit space{kDecoderAddressSpace, kDecoderAddressSpace};
  ::setrlimit(RLIMIT_AS, &space);
#endif
  if (::geteuid() == 0 || ::getuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() == 0 || ::getuid() == 0)
      ::_exit(11);
  }
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  char* const env[] = {nullptr};
  ::execve(path, argv, env);
  ::_exit(127);
}

}  // namespace

void SetPictureDecoderPath(const std::string& path) {
  std::lock_guard<std::mutex> g(g_pathMutex);
  g_decoderPath = path;
}

int PictureDecoderMain(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool heif = std::strcmp(argv[1], "heif") == 0;
  const bool thumbnail = std::strcmp(argv[2], "thumbnail") == 0;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 3;
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > kMaxPictureInput) return 3;
  }
  const auto png = heif ? HeifToPng(bytes, thumbnail) : CameraRawToPng(bytes, thumbnail);
  if (!png) return 1;
  return WriteAll(1, png->data(), png->size()) ? 0 : 4;
}

std::optional<std::vector<uint8_t>> DecodePicture(const std::string& extension, const std::vector<uint8_t>& bytes,
                                                  bool thumbnail) {
  const bool heif = IsHeifExtension(extension);
  if (!heif && !IsCameraRawExtension(extension)) return std::nullopt;
  if (bytes.size() < 12 || bytes.size() > kMaxPictureInput) return std::nullopt;
  std::string path = DecoderPath();
  if (path.empty()) return std::nullopt;
  std::string kind = heif ? "heif" : "raw", size = thumbnail ? "thumbnail" : "preview";
  char* const argv[] = {path.data(), kind.data(), size.data(), nullptr};
  {
    std::unique_lock<std::mutex> g(g_childMutex);
    g_childFree.wait(g, [] { return g_children < kMaxChildren; });
    ++g_children;
  }
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> g(g_childMutex);
      --g_children;
      g_childFree.notify_one();
    }
  } release;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) ExecChild(fds[1], path.c_str(), argv);
  ::close(fds[1]);
  const int sock = fds[0];
  // The picture goes in whole (the child reads it all before it decodes);
  // a child that is gone early just ends the sending.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(sock, SHUT_WR);
  std::vector<uint8_t> out;
  bool ok = sent == bytes.size();
  const auto deadline = std::chrono::steady_clock::now() + kChildWait;
  while (ok) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ok = false;
      break;
    }
    pollfd p{sock, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r <= 0) continue;
    uint8_t buf[65536];
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxChildReply) ok = false;
  }
  ::close(sock);
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return std::nullopt;
  return out;
}

}  // namespace zk::scanservice
