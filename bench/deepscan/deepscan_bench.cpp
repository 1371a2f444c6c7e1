// zk_deepscan_bench [--threads N] IMAGE OUTDIR
//                                      carve IMAGE (N threads, 0: every core),
//                                      write every hit to OUTDIR, print MB/s
//                                      and peak memory
// zk_deepscan_bench [--threads N] --scan-only IMAGE   carving only
//   --no-map: read the image into buffers instead of searching it in place
//   --families LIST: only these (comma-joined, as the scan request gives them)
//   --stop-after S: ask the run to stop S seconds in and print how long it
//                   took to answer
//   --pause-after S: ask the run to pause S seconds in (reading through
//                   buffers, as --no-map): how long until no more bytes are
//                   read, and how many were read after the pause; then it
//                   goes on and the scan ends as usual
//   --list: print every hit (offset length ext), to compare runs
// Every scan prints its peak anonymous memory (sampled from
// /proc/self/status every 20 ms) and the decompression it did (in units of
// the scan's work budget).
// zk_deepscan_bench --service [--families LIST] IMAGE
//                                      the same scan through the scan service
//                                      as the application runs it: one deep
//                                      scan request, then state, progress and
//                                      found-file polls (every 100 ms, each
//                                      reply awaited), every batch read into
//                                      records; prints the files received
// zk_deepscan_bench --make-jpegs DIR N  write N real JPEG files (libjpeg)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/NSXPCConnection.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/FoundFileBatch.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "scanservice/DeviceCarving.h"
#include "scanservice/carver/Carver.h"

#ifdef ZK_HAVE_JPEG
#include <jpeglib.h>
#endif

namespace {

// The peak of this process's anonymous memory (RssAnon), sampled until stopped.
class AnonPeak {
 public:
  AnonPeak() : thread_([this] {
      while (!done_) {
        peak_ = std::max(peak_.load(), Now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }) {}
  long StopKiB() {
    done_ = true;
    thread_.join();
    return std::max(peak_.load(), Now());
  }

 private:
  static long Now() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) break;
    std::fclose(f);
    return kib;
  }
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int MakeJpegs(const std::string& dir, int count) {
#ifdef ZK_HAVE_JPEG
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7FFF;
  };
  for (int n = 0; n < count; ++n) {
    const int w = 200 + static_cast<int>(rnd() % 1400), h = 150 + static_cast<int>(rnd() % 1000);
    const std::string path = dir + "/gen" + std::to_string(n) + ".jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 60 + static_cast<int>(rnd() % 35), TRUE);
    if (n % 3 == 0) jpeg_simple_progression(&c);
    c.restart_in_rows = n % 4 == 1 ? 2 : 0;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    const int fx = 1 + static_cast<int>(rnd() % 7), fy = 1 + static_cast<int>(rnd() % 5);
    while (c.next_scanline < c.image_height) {
      const int y = static_cast<int>(c.next_scanline);
      for (int x = 0; x < w; ++x) {
        row[x * 3] = static_cast<uint8_t>((x * fx + y) & 255);
        row[x * 3 + 1] = static_cast<uint8_t>((y * fy) ^ (x >> 2));
        row[x * 3 + 2] = static_cast<uint8_t>(rnd());
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
  return 0;
#else
  (void)dir;
  (void)count;
  std::fprintf(stderr, "built without libjpeg\n");
  return 1;
#endif
}

// The scan through the scan service: polls as the application's driver
// does (state, progress, found files, in that order), only more often, so
// that the end is seen soon after it comes.
int ServiceScan(const char* imagePath, const std::string& families) {
  struct stat st{};
  if (::stat(imagePath, &st) != 0) {
    std::perror(imagePath);
    return 1;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  char folder[] = "/tmp/zk-deepscan-service-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string mapFile = std::string(folder) + "/devices.json";
  zk::xpc::DeviceMap map;
  map["bench0"] = zk::RawSource{imagePath, 0, 0, 0};
  zk::xpc::WriteDeviceMapFile(mapFile, map);
  zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, ZK_SCAN_SERVICE, {"--device-map", mapFile});
  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  // The service is up once it answers.
  std::promise<void> up;
  proxy->handlerScanState([&](bool, const ZemvokDiskScanProtocol::Text&) { up.set_value(); });
  up.get_future().wait();

  const auto t0 = std::chrono::steady_clock::now();
  proxy->DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint("bench0", 1 << 20, 512,
                                                                                         families, 0, 0, size);
  std::size_t files = 0, polls = 0;
  std::optional<std::string> error;
  for (bool finished = false; !finished; ++polls) {
    std::promise<bool> state;
    std::promise<void> progress, batch;
    proxy->handlerScanState([&](bool done, const ZemvokDiskScanProtocol::Text& e) {
      error = e;
      state.set_value(done);
    });
    proxy->ScanProgress([&](int64_t, int64_t, int64_t) { progress.set_value(); });
    proxy->handlerScanDeepFile([&](const ZemvokDiskScanProtocol::Text& text) {
      files += zk::scan::ReadDeepScanFileBatch(text.value_or("")).size();
      batch.set_value();
    });
    finished = state.get_future().get();
    progress.get_future().wait();
    batch.get_future().wait();
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("zemvok service: %zu files, scan %.2f s (%.0f MB/s), %zu polls%s%s\n", files, scan,
              static_cast<double>(size) / 1e6 / scan, polls, error ? ", ended with: " : "", error ? error->c_str() : "");
  connection->invalidate();
  zk::xpc::XPCServiceLauncher::Shared().Terminate(kZemvokDiskScanServiceName);
  std::remove(mapFile.c_str());
  ::rmdir(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-jpegs") == 0) return MakeJpegs(argv[2], std::atoi(argv[3]));
  unsigned threads = 0;
  bool scanOnly = false, noMap = false, list = false;
  double stopAfter = -1, pauseAfter = -1;
  std::string families;  // empty: every family
  bool service = false;
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
    if (std::strcmp(argv[a], "--service") == 0) {
      service = true;
      continue;
    }
    if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++a]));
    else if (std::strcmp(argv[a], "--scan-only") == 0) scanOnly = true;
    else if (std::strcmp(argv[a], "--no-map") == 0) noMap = true;
    else if (std::strcmp(argv[a], "--families") == 0 && a + 1 < argc) families = argv[++a];
    else if (std::strcmp(argv[a], "--stop-after") == 0 && a + 1 < argc) stopAfter = std::atof(argv[++a]);
    else if (std::strcmp(argv[a], "--pause-after") == 0 && a + 1 < argc) pauseAfter = std::atof(argv[++a]);
    else if (std::strcmp(argv[a], "--list") == 0) list = true;
    else break;
  }
  if (service && argc - a == 1) return ServiceScan(argv[a], families);
  if (argc - a != (scanOnly ? 1 : 2)) {
    std::fprintf(stderr,
                 "usage: zk_deepscan_bench [--threads N] [--no-map] [--families LIST] IMAGE OUTDIR | ... --scan-only IMAGE |"
                 " --make-jpegs DIR N\n");
    return 2;
  }
  const char* imagePath = argv[a];
  const std::string outDir = scanOnly ? "" : argv[a + 1];
  // The image is read as the scan service reads a device: through the
  // device map, searched in place where it can be mapped.
  zk::RawDevice::Map("bench0", zk::RawSource{imagePath, 0, 0, 0});
  const int fd = zk::RawDevice::Open("bench0");
  if (fd < 0) {
    std::perror(imagePath);
    return 1;
  }
  const uint64_t size = static_cast<uint64_t>(zk::RawDevice::Size(fd));
  const zk::DeviceCarving device(fd);
  // Bytes read, counted for the pause measurement.
  std::atomic<uint64_t> bytesRead{0};
  const auto deviceRead = device.Read();
  const zk::carve::CarveSource::ReadFn read = [&](uint64_t off, uint8_t* buf, std::size_t n) {
    const std::size_t got = deviceRead(off, buf, n);
    bytesRead += got;
    return got;
  };
  zk::carve::Carver::Options o;
  if (!noMap && pauseAfter < 0) device.Fill(o);
  o.start = 0;
  o.end = size;
  o.blockSize = 512;
  o.threads = threads;  // 0: every core, as the scan service runs it
  o.families = zk::carve::FamiliesOf(families);
  struct Hit {
    uint64_t offset, length;
    std::string ext;
  };
  std::vector<Hit> hits;
  // Progress shown while one walk held the position back.
  uint64_t shows = 0, shownAt = 0;
  o.walking = [&](uint64_t at) {
    ++shows;
    shownAt = at;
  };
  AnonPeak anon;
  const auto t0 = std::chrono::steady_clock::now();
  zk::carve::Carver carver(read, size, o);
  std::atomic<bool> stop{false};
  std::atomic<bool> ran{false};
  std::chrono::steady_clock::time_point stopAt{};
  std::thread stopper, pauser;
  // The pause: asked pauseAfter seconds in, held until the reading has stood
  // still for a second (or the run ended), then let go.
  std::mutex pauseLock;
  std::condition_variable pauseChanged;
  bool pausing = false;
  if (pauseAfter >= 0)
    pauser = std::thread([&] {
      const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(pauseAfter));
      while (!ran && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (ran) return;
      {
        std::lock_guard<std::mutex> g(pauseLock);
        pausing = true;
      }
      const auto pausedAt = std::chrono::steady_clock::now();
      const uint64_t atPause = bytesRead;
      uint64_t seen = atPause;
      auto lastRead = pausedAt;
      while (!ran && std::chrono::steady_clock::now() - lastRead < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (bytesRead != seen) {
          seen = bytesRead;
          lastRead = std::chrono::steady_clock::now();
        }
      }
      std::printf("pause: reading stood still %.3f s after the pause, %.1f MB read after it%s\n",
                  std::chrono::duration<double>(lastRead - pausedAt).count(), static_cast<double>(seen - atPause) / 1e6,
                  ran ? " (the run ended meanwhile)" : "");
      {
        std::lock_guard<std::mutex> g(pauseLock);
        pausing = false;
      }
      pauseChanged.notify_all();
    });
  if (stopAfter >= 0)
    stopper = std::thread([&] {
      const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(stopAfter));
      while (!ran && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stopAt = std::chrono::steady_clock::now();
      stop = true;
    });
  carver.Run(
      [&](uint64_t, const std::optional<zk::carve::Carved>& hit, uint64_t at) {
        if (hit) hits.push_back({at, hit->length, hit->ext});
      },
      [&] { return stop.load(std::memory_order_relaxed); },
      [&] {
        std::unique_lock<std::mutex> g(pauseLock);
        pauseChanged.wait(g, [&] { return !pausing; });
      });
  const auto t1 = std::chrono::steady_clock::now();
  ran = true;
  if (pauser.joinable()) pauser.join();
  const long anonKiB = anon.StopKiB();
  if (stopper.joinable()) {
    stopper.join();
    if (stopAt < t1)
      std::printf("stop answered in %.3f s", std::chrono::duration<double>(t1 - stopAt).count());
    else
      std::printf("ended before the stop");
    std::printf(", progress shown inside long walks %llu times (last at %llu)\n", static_cast<unsigned long long>(shows),
                static_cast<unsigned long long>(shownAt));
  }
  if (list)
    for (const Hit& h : hits) std::printf("%llu %llu %s\n", static_cast<unsigned long long>(h.offset),
                                          static_cast<unsigned long long>(h.length), h.ext.c_str());
  if (!carver.Unreadable().empty())
    std::printf("unreadable: %llu bytes in %zu stretches\n", static_cast<unsigned long long>(carver.UnreadableBytes()),
                carver.Unreadable().size());
  uint64_t written = 0;
  if (!scanOnly) {
    // A few writers side by side, each hit copied in the kernel where it
    // can, else through a buffer.
    std::atomic<std::size_t> next{0};
    std::atomic<uint64_t> bytes{0};
    auto writer = [&] {
      std::vector<uint8_t> buffer(1u << 20);
      for (std::size_t i = next++; i < hits.size(); i = next++) {
        const Hit& h = hits[i];
        const std::string path = outDir + "/f" + std::to_string(h.offset) + "." + h.ext;
        const int out = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (out < 0) continue;
        uint64_t done = 0;
        loff_t from = static_cast<loff_t>(h.offset);
        while (done < h.length) {
          const ssize_t n = ::copy_file_range(fd, &from, out, nullptr, static_cast<std::size_t>(h.length - done), 0);
          if (n <= 0) break;
          done += static_cast<uint64_t>(n);
        }
        while (done < h.length) {
          const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), h.length - done));
          if (read(h.offset + done, buffer.data(), n) != n) break;
          if (::write(out, buffer.data(), n) != static_cast<ssize_t>(n)) break;
          done += n;
        }
        if (::close(out) == 0 && done == h.length) bytes += done;
      }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back(writer);
    writer();
    for (std::thread& t : pool) t.join();
    written = bytes;
  }
  const auto t2 = std::chrono::steady_clock::now();
  const double scan = std::chrono::duration<double>(t1 - t0).count();
  const double total = std::chrono::duration<double>(t2 - t0).count();
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("zemvok: threads %u, %zu files, scan %.2f s (%.0f MB/s)", threads, hits.size(), scan, mb / scan);
  if (!scanOnly)
    std::printf(", scan+write %.2f s, %.1f MB written", total, static_cast<double>(written) / 1e6);
  std::printf(", peak %ld KiB, peak anon %ld MiB, work %.1f GB\n", PeakKiB(), anonKiB / 1024,
              static_cast<double>(carver.Work()) / 1e9);
  ::close(fd);
  return 0;
}
