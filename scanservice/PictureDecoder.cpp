#include "scanservice/PictureDecoder.h"

#include "scanservice/decoder/HeifCost.h"

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <png.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  heif_item_id itemId = 0;
  if (heif_context_get_primary_image_ID(ctx.get(), &itemId).code != heif_error_Ok) return std::nullopt;
  if (smallest) {
    // The smallest thumbnail the file carries, when it has one.
    const int count = std::min(heif_image_handle_get_number_of_thumbnails(handle.get()), 16);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), count);
    heif_image_handle* best = nullptr;
    heif_item_id bestId = 0;
    uint64_t bestPixels = 0;
    for (heif_item_id id : ids) {
      heif_image_handle* t = nullptr;
      if (heif_image_handle_get_thumbnail(handle.get(), id, &t).code != heif_error_Ok || !t) continue;
      const uint64_t px = uint64_t(std::max(heif_image_handle_get_width(t), 0)) *
                          uint64_t(std::max(heif_image_handle_get_height(t), 0));
      if (px > 0 && (!best || px < bestPixels)) {
        if (best) heif_image_handle_release(best);
        best = t;
        bestId = id;
        bestPixels = px;
      } else {
        heif_image_handle_release(t);
      }
    }
    if (best) {
      handle.reset(best);
      itemId = bestId;
    }
  }
  // Paid for by what decoding will really do: each coded picture the handle
  // is made of, as often as it is named, against the distinct bytes they
  // read (not the file's size, which free space can pad).
  const auto cost = HeifDecodeCost(bytes.data(), bytes.size(), itemId);
  if (!cost || !HeifCostAllowed(*cost) ||
      !SizeAllowed(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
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

// The slots are handed out in the order they were asked for: each
// connection has one call at a time, so a connection that keeps sending
// pictures waits behind every other connection that asked meanwhile.
std::mutex g_childMutex;
std::condition_variable g_childFree;
int g_children = 0;
uint64_t g_nextTicket = 0;
uint64_t g_serving = 0;  // tickets below this one have had their slot
// The identities of this service's living children.
std::vector<uid_t> g_childUids;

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

// Whether any running process has uid as one of its ids.
bool UidInUse(uid_t uid) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool used = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/status", e->d_name);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long ids[4] = {};
      if (std::sscanf(line, "Uid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) == 4) {
        for (unsigned long id : ids) used = used || id == uid;
        break;
      }
    }
    std::fclose(f);
    if (used) break;
  }
  ::closedir(proc);
  return used;
}

// An identity no other process has: a uid (and the same gid) from a range
// that no account, service or container is given, picked at random and
// checked unused. Only root can give one; 0 when none was found.
uid_t PickDecoderUid() {
  for (int attempt = 0; attempt < 32; ++attempt) {
    uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) return 0;
    const uid_t uid = kDecoderUidFirst + r % kDecoderUidCount;
    {
      std::lock_guard<std::mutex> g(g_childMutex);
      if (std::find(g_childUids.begin(), g_childUids.end(), uid) != g_childUids.end()) continue;
    }
    if (UidInUse(uid)) continue;
    std::lock_guard<std::mutex> g(g_childMutex);
    if (std::find(g_childUids.begin(), g_childUids.end(), uid) != g_childUids.end()) continue;
    g_childUids.push_back(uid);
    return uid;
  }
  return 0;
}

void ForgetDecoderUid(uid_t uid) {
  std::lock_guard<std::mutex> g(g_childMutex);
  g_childUids.erase(std::remove(g_childUids.begin(), g_childUids.end(), uid), g_childUids.end());
}

// In the child between fork and exec (system calls only): rights dropped to
// an identity of its own, limits set, nothing open but the socket (as 0 and
// 1). Never returns.
[[noreturn]] void ExecChild(int sock, const char* path, char* const* argv, uid_t identity) {
  if (::dup2(sock, 0) < 0 || ::dup2(sock, 1) < 0) ::_exit(10);
  ::syscall(SYS_close_range, 2u, ~0u, 0u);
  // A process group of its own: whatever it leaves behind is ended with it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::prctl(PR_SET_DUMPABLE, 0);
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
    if (identity == 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(identity, identity, identity) != 0 ||
        ::setresuid(identity, identity, identity) != 0 || ::geteuid() == 0 || ::getuid() == 0)
      ::_exit(11);
  }
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  char* const env[] = {nullptr};
  ::execve(path, argv, env);
  ::_exit(127);
}

#if defined(__x86_64__)
// A filter program written as a list of checks, each of which ends in an
// answer (no jumps between checks).
class Filter {
 public:
  static constexpr uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
  static constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
  static constexpr uint32_t Error(int e) { return SECCOMP_RET_ERRNO | (uint32_t(e) & SECCOMP_RET_DATA); }

  void LoadArch() { Load(offsetof(seccomp_data, arch)); }
  void LoadNumber() { Load(offsetof(seccomp_data, nr)); }
  // The low (or high) 32 bits of argument i.
  void LoadArgument(int i, bool high = false) { Load(offsetof(seccomp_data, args) + 8 * i + (high ? 4 : 0)); }
  void Return(uint32_t answer) { f_.push_back(BPF_STMT(BPF_RET | BPF_K, answer)); }
  // The accumulator equal to (or with any bit of mask set, for Any):
  // answer, else go on.
  void IfEqual(uint32_t value, uint32_t answer) { Jump(BPF_JEQ, value, answer); }
  void IfAny(uint32_t mask, uint32_t answer) { Jump(BPF_JSET, mask, answer); }
  void IfAtLeast(uint32_t value, uint32_t answer) { Jump(BPF_JGE, value, answer); }
  void IfNotEqual(uint32_t value, uint32_t answer) {
    f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
    Return(answer);
  }
  // System call nr: the checks made by `body` (which must end in an
  // answer), else go on.
  template <typename Body>
  void For(int nr, Body body) {
    const std::size_t at = f_.size();
    f_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 0));
    body();
    f_[at].jf = static_cast<uint8_t>(f_.size() - at - 1);
    LoadNumber();
  }
  sock_fprog Program() { return {static_cast<unsigned short>(f_.size()), f_.data()}; }

 private:
  void Load(std::size_t offset) { f_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(offset))); }
  void Jump(uint16_t op, uint32_t value, uint32_t answer) {
    f_.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, value, 0, 1));
    Return(answer);
  }
  std::vector<sock_filter> f_;
};

// Once the child holds its picture it may only decode: compute, take and
// give back memory, run threads of its own, and read and write the socket
// it already has. Everything else ends it: io_uring, every call that opens,
// makes, links or renames a path, sockets, new processes, tracing, other
// processes' signals. Two exceptions fail with an error instead, as the C
// library expects of them: a path opened or looked at for reading (it
// reaches for its own data files; EPERM, nothing is opened), and clone3
// (ENOSYS: threads are then made with clone, whose flags can be checked).
void ShutTheWall() {
  static const int kAllowed[] = {
      __NR_read,          __NR_write,          __NR_readv,         __NR_writev,         __NR_pread64,
      __NR_lseek,         __NR_close,          __NR_fstat,         __NR_mmap,           __NR_munmap,
      __NR_mprotect,      __NR_madvise,        __NR_mremap,        __NR_brk,            __NR_futex,
      __NR_set_robust_list, __NR_rseq,         __NR_sched_yield,   __NR_sched_getaffinity, __NR_nanosleep,
      __NR_clock_nanosleep, __NR_clock_gettime, __NR_clock_getres, __NR_gettimeofday,   __NR_getpid,
      __NR_gettid,        __NR_getrandom,      __NR_rt_sigaction,  __NR_rt_sigprocmask, __NR_rt_sigreturn,
      __NR_sigaltstack,   __NR_sysinfo,        __NR_restart_syscall, __NR_exit,         __NR_exit_group,
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      // The sanitizer's own check of whether memory can be read.
      __NR_pipe2,
#endif
  };
  static const int kLookups[] = {__NR_open,   __NR_openat,   __NR_openat2,    __NR_stat,     __NR_lstat,
                                 __NR_access, __NR_faccessat, __NR_faccessat2, __NR_readlink, __NR_readlinkat};
  constexpr uint32_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                      CLONE_NEWPID | CLONE_NEWNET;
  Filter f;
  // Only x86_64 calls: the x32 numbers and other architectures end it.
  f.LoadArch();
  f.IfNotEqual(AUDIT_ARCH_X86_64, Filter::kKill);
  f.LoadNumber();
  f.IfAtLeast(__X32_SYSCALL_BIT, Filter::kKill);
  for (int nr : kAllowed) f.IfEqual(uint32_t(nr), Filter::kAllow);
  for (int nr : kLookups) f.IfEqual(uint32_t(nr), Filter::Error(EPERM));
  f.IfEqual(__NR_clone3, Filter::Error(ENOSYS));
  // A thread of this process, in no new namespace.
  f.For(__NR_clone, [&] {
    f.LoadArgument(0);
    f.IfAny(kNewNamespaces, Filter::kKill);
    f.IfAny(CLONE_THREAD, Filter::kAllow);
    f.Return(Filter::kKill);
  });
  // Signals to its own threads (abort, the sanitizers).
  const uint32_t self = uint32_t(::getpid());
  f.For(__NR_tgkill, [&] {
    f.LoadArgument(0, true);
    f.IfNotEqual(0, Filter::kKill);
    f.LoadArgument(0);
    f.IfEqual(self, Filter::kAllow);
    f.Return(Filter::kKill);
  });
  // A thread's name (the AV1 decoder names its workers).
  f.For(__NR_prctl, [&] {
    f.LoadArgument(0);
    f.IfEqual(PR_SET_NAME, Filter::kAllow);
    f.Return(Filter::kKill);
  });
  // The C library's fstat is fstatat(fd, "", AT_EMPTY_PATH); a path looked
  // at is refused as the lookups above.
  f.For(__NR_newfstatat, [&] {
    f.LoadArgument(3);
    f.IfAny(AT_EMPTY_PATH, Filter::kAllow);
    f.Return(Filter::Error(EPERM));
  });
  f.For(__NR_statx, [&] {
    f.LoadArgument(2);
    f.IfAny(AT_EMPTY_PATH, Filter::kAllow);
    f.Return(Filter::Error(EPERM));
  });
  f.Return(Filter::kKill);
  sock_fprog prog = f.Program();
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) ::_exit(12);
}
#else
void ShutTheWall() {}
#endif

}  // namespace

void SetPictureDecoderPath(const std::string& path) {
  std::lock_guard<std::mutex> g(g_pathMutex);
  g_decoderPath = path;
}

int PictureDecoderMain(int argc, char** argv, PictureDecoderWork work) {
  // First of all: the exec made this process dumpable again, and its
  // memory is about to hold pictures from the medium.
  ::prctl(PR_SET_DUMPABLE, 0);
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
  // What the decoders load for themselves is loaded before the wall shuts,
  // and so is the time zone (a camera's timestamps are read as local time).
  heif_init(nullptr);
  ::tzset();
  ShutTheWall();
  if (work) return work(heif, thumbnail, bytes);
  const auto png = heif ? HeifToPng(bytes, thumbnail) : CameraRawToPng(bytes, thumbnail);
  if (!png) return 1;
  return WriteAll(1, png->data(), png->size()) ? 0 : 4;
}

std::optional<PictureDecoderChild> StartPictureDecoder(bool heif, bool thumbnail) {
  std::string path = DecoderPath();
  if (path.empty()) return std::nullopt;
  std::string kind = heif ? "heif" : "raw", size = thumbnail ? "thumbnail" : "preview";
  char* const argv[] = {path.data(), kind.data(), size.data(), nullptr};
  const bool root = ::geteuid() == 0 || ::getuid() == 0;
  const uid_t identity = root ? PickDecoderUid() : 0;
  if (root && identity == 0) return std::nullopt;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (identity) ForgetDecoderUid(identity);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (identity) ForgetDecoderUid(identity);
    return std::nullopt;
  }
  if (pid == 0) ExecChild(fds[1], path.c_str(), argv, identity);
  // (The child makes its group too; whichever comes first.)
  ::setpgid(pid, pid);
  ::close(fds[1]);
  return PictureDecoderChild{pid, fds[0], identity};
}

void EndPictureDecoder(const PictureDecoderChild& child, bool kill, int* status) {
  if (child.sock >= 0) ::close(child.sock);
  if (kill) {
    ::kill(child.pid, SIGKILL);
    ::kill(-child.pid, SIGKILL);
  }
  // Once it has ended (not yet reaped, so that its group's number is not
  // given to another), nothing of its group lives on.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ::kill(-child.pid, SIGKILL);
  int st = 0;
  while (::waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = st;
  if (child.identity) ForgetDecoderUid(child.identity);
}

std::optional<std::vector<uint8_t>> DecodePicture(const std::string& extension, const std::vector<uint8_t>& bytes,
                                                  bool thumbnail) {
  const bool heif = IsHeifExtension(extension);
  if (!heif && !IsCameraRawExtension(extension)) return std::nullopt;
  if (bytes.size() < 12 || bytes.size() > kMaxPictureInput) return std::nullopt;
  {
    std::unique_lock<std::mutex> g(g_childMutex);
    const uint64_t ticket = g_nextTicket++;
    g_childFree.wait(g, [ticket] { return ticket == g_serving && g_children < kMaxChildren; });
    ++g_serving;
    ++g_children;
  }
  // The next in line may take a slot that is still free.
  g_childFree.notify_all();
  struct Release {
    ~Release() {
      {
        std::lock_guard<std::mutex> g(g_childMutex);
        --g_children;
      }
      g_childFree.notify_all();
    }
  } release;

  const auto child = StartPictureDecoder(heif, thumbnail);
  if (!child) return std::nullopt;
  const int sock = child->sock;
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
  // The answer is whole when the socket ends, or when the child has ended
  // (then all it wrote is waiting in the socket, even if something it left
  // behind still holds the other end).
  bool childEnded = false;
  while (ok) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ok = false;
      break;
    }
    pollfd p{sock, POLLIN, 0};
    const int r = childEnded ? 1 : ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (r == 0) {
      siginfo_t info{};
      childEnded = ::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
      continue;
    }
    if (r < 0) continue;
    uint8_t buf[65536];
    const ssize_t n = ::recv(sock, buf, sizeof buf, childEnded ? MSG_DONTWAIT : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxChildReply) ok = false;
  }
  int status = 0;
  EndPictureDecoder(*child, !ok, &status);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return std::nullopt;
  return out;
}

}  // namespace zk::scanservice
