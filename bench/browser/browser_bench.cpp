// A deep scan through the real scan service of a generated image holding N
// small planted JPEG and PNG files (default 1,000,000), shown on the scan
// page while it runs: how long filing the batches into the three trees and
// the shown list takes, the longest gap of the page's main loop while the
// results pour in (a frame is due every 16 ms), memory per found file beyond
// its texts, sorting the shown list by every column and a search. Run by
// hand from a release build:
//   QT_QPA_PLATFORM=offscreen build/release/bench/browser/zk_browser_bench [N] [--feed | --no-record]
// It prints figures; it asserts nothing.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Configuration.h"
#include "disk/NSDiskModel.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/FoundFileBatch.h"
#include "scan/NSFileData.h"
#include "scan/NSFileTypeNode.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/app/app_testing.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "ui/browser/NSScanFileView.h"

namespace {

using Clock = std::chrono::steady_clock;

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Bytes the heap holds for live allocations (every arena, mapped blocks
// too): what the program keeps, without the freed memory the allocator
// has not given back to the system.
double LiveHeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks) + double(m.hblkhd);
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// N small files, one every 2 KiB, JPEG and PNG in turn.
bool MakeImage(const std::string& path, uint64_t n, uint64_t* size) {
  constexpr uint64_t kStride = 2048;
  *size = (n + 16) * kStride;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(*size)) == 0;
  for (uint64_t i = 0; i < n && ok; ++i) {
    const auto bytes = (i % 2 == 0) ? zk::test::MakeJpeg(uint32_t(i), 600) : zk::test::MakePng(uint32_t(i), 600);
    ok = ::pwrite(fd, bytes.data(), bytes.size(), off_t((i + 8) * kStride)) == ssize_t(bytes.size());
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // --feed: the service's replies for the same planted files are made here
  // and handed to the driver batch by batch on a reply thread, exactly as
  // its reply handler files them; the service and the image are skipped.
  const bool feed = argc > 2 && std::string(argv[2]) == "--feed";
  // --no-record: the deep scan keeps no cached scan record, to see its
  // share of the time and memory.
  const bool noRecord = argc > 2 && std::string(argv[2]) == "--no-record";
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  zktest::AppRoot root;
  NSApplication::EnsureToolkit();

  const std::string image = root.path() + "/tmp/planted.img";
  uint64_t size = (n + 16) * 2048;
  auto t0 = Clock::now();
  if (!feed && !MakeImage(image, n, &size)) {
    std::fprintf(stderr, "cannot write %s\n", image.c_str());
    return 1;
  }
  if (!feed) std::printf("image: %llu files, %.0f MiB, written in %.1f s\n", (unsigned long long)n, size / 1048576.0,
              Ms(t0, Clock::now()) / 1000);

  const std::string bsd = "disk9";
  zk::xpc::DeviceMap map;
  map[bsd] = zk::RawSource{image, 0, 0, 0};
  zk::RawDevice::Map(bsd, map[bsd]);
  const std::string mapFile = root.path() + "/devices.json";
  zk::xpc::WriteDeviceMapFile(mapFile, map);
  zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName,
                                                 std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokDiskScan",
                                                 {"--device-map", mapFile});

  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("DAMediaBSDName", zk::PlistValue::String(bsd));
  d.set("DAMediaName", zk::PlistValue::String("PLANTED"));
  d.set("DAMediaSize", zk::PlistValue::Integer(int64_t(size)));
  d.set("DAMediaBlockSize", zk::PlistValue::Integer(512));
  auto disk = NSDiskModel::Create(d);

  if (noRecord) Configuration::shareInstance()->setIsScanSaveRecord(false);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 1000, 640), NSWindowStyleMaskTitled);
  auto page = NSScanFileView::initWithFrame(NSMakeRect(0, 0, 1000, 640));
  window->contentView()->addSubview(page);
  window->makeKeyAndOrderFront(nullptr);
  bool ended = false;
  page->handlerScanEnd = [&] { ended = true; };
  auto lists = NSPreViewFileListManager::shareInstance();
  bool following = false;
  int64_t found = 0;
  page->handlerScanFileNum = [&](int64_t count) {
    found = count;
    // The type tree's root is selected as soon as it exists: the shown
    // list then follows every new file.
    if (!following && page->ScanDataManager() && !page->ScanDataManager()->TypeList().empty()) {
      following = true;
      auto node = page->ScanDataManager()->TypeList()[0];
      dispatch_async(DispatchQueue::Global(), [lists, node] { lists->SetSelectTypeNode(node); });
    }
  };

  // The main loop's heartbeat: every 16 ms a frame is due; the gaps between
  // beats are the frame times a person sees.
  std::vector<double> gaps;
  auto last = Clock::now();
  auto beat = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.016, true, [&](NSTimer&) {
    const auto now = Clock::now();
    gaps.push_back(Ms(last, now));
    last = now;
    window->contentView()->setNeedsDisplay(true);
  });

  const long rss0 = RssKiB();
  const double heap0 = LiveHeapBytes();
  t0 = Clock::now();
  std::thread replies;
  std::atomic<bool> fed{false};
  if (feed) {
    page->InitData();
    page->SetScanDiskInfo(disk);
    auto driver = page->ScanDataManager();
    std::weak_ptr<NSScanFileView> weakPage = page;
    replies = std::thread([driver, n, weakPage, &fed] {
      constexpr uint64_t kBatch = 5000;
      auto lastRefresh = Clock::now();
      for (uint64_t first = 0; first < n; first += kBatch) {
        std::string text = "{\"FileList\":[";
        for (uint64_t i = first; i < std::min(n, first + kBatch); ++i) {
          NSDeepScanFileModel r;
          r.setScanBlockSize(512);
          r.setBase(0);
          r.setOffset((i + 8) * 2048);
          r.setFileSize(i % 2 == 0 ? 900 : 700);
          r.setReadBlockSize(512);
          r.setExtname(i % 2 == 0 ? "jpg" : "png");
          if (i != first) text += ",";
          text += r.JsonData();
        }
        text += "]}";
        for (const auto& record : zk::scan::ReadDeepScanFileBatch(text)) driver->ScanDeepFileData(record);
        // The driver's refresh follows each poll's reply, every 3 seconds.
        const bool last = first + kBatch >= n;
        if (!last && Ms(lastRefresh, Clock::now()) < 3000) continue;
        lastRefresh = Clock::now();
        dispatch_async(dispatch_get_main_queue(), [weakPage] {
          if (auto p = weakPage.lock()) {
            p->RefreshScanData();
            if (p->handlerScanFileNum) p->handlerScanFileNum(p->ScanDataManager()->AllFileNum());
          }
        });
      }
      fed = true;
    });
  } else {
    page->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  }
  // Which part of the main loop a long frame is spent in: window events
  // (painting, layout, input) or the main queue's blocks and timers.
  struct Slow {
    const char* what;
    double at, ms;
    int64_t found;
    double mono;  // CLOCK_MONOTONIC seconds at its start, to find it in a profile
  };
  std::vector<Slow> slow;
  auto monotonic = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  };
  auto turn = [&] {
    const double ma = monotonic();
    auto a = Clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto b = Clock::now();
    const double mb = monotonic();
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.005);
    auto c = Clock::now();
    if (Ms(a, b) > 40) slow.push_back({"window events", Ms(t0, a) / 1000, Ms(a, b), found, ma});
    if (Ms(b, c) > 40) slow.push_back({"main queue and timers", Ms(t0, b) / 1000, Ms(b, c), found, mb});
  };
  while (feed ? !fed.load() : !ended) turn();
  const double scanMs = Ms(t0, Clock::now());
  if (replies.joinable()) replies.join();
  if (auto error = page->ScanDataManager()->ScanErrInfo()) std::printf("scan error: %s\n", error->c_str());
  // The last files join the shown list when the manager's 3-second merge
  // timer fires; the main loop keeps running (and being timed) meanwhile.
  const auto settle = Clock::now();
  while (Ms(settle, Clock::now()) < 3500) turn();
  beat->invalidate();
  const long rss1 = RssKiB();
  const double heap1 = LiveHeapBytes();

  const auto files = page->ScanDataManager()->AllScanFileList();
  uint64_t textBytes = 0;
  for (const auto& f : files) {
    textBytes += f->FileName().capacity() + f->FilePath().capacity();
    if (auto r = f->DeepScanFile()) textBytes += r->Extname().capacity();
  }
  std::sort(gaps.begin(), gaps.end());
  const double worst = gaps.empty() ? 0 : gaps.back();
  const double p99 = gaps.empty() ? 0 : gaps[size_t(gaps.size() * 0.99)];
  const size_t over50 = size_t(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 50; }));
  std::printf(feed ? "fed replies: " : "deep scan: ");
  std::printf("found %zu files (page told %lld) in %.1f s; shown list %zu\n", files.size(),
              (long long)found, scanMs / 1000, lists->FilterPreViewFileList().size());
  std::printf("frames: %zu, p99 %.1f ms, worst %.1f ms, over 50 ms: %zu\n", gaps.size(), p99, worst, over50);
  for (const auto& l : slow)
    std::printf("  long turn: %-22s %6.1f ms at %6.1f s (%lld found; monotonic %.3f)\n", l.what, l.ms, l.at,
                (long long)l.found, l.mono);
  const double perFile = files.empty() ? 0 : ((rss1 - rss0) * 1024.0 - double(textBytes)) / double(files.size());
  std::printf("memory: %+ld KiB in all, texts %.1f MiB, %.0f bytes per found file beyond its texts\n", rss1 - rss0,
              textBytes / 1048576.0, perFile);
  // The resident figure above also keeps what transient work (the parse of
  // a large reply, say) freed but the allocator did not return.
  const double livePerFile = files.empty() ? 0 : (heap1 - heap0 - double(textBytes)) / double(files.size());
  std::printf("live heap: %+.0f KiB, %.0f bytes per found file beyond its texts\n", (heap1 - heap0) / 1024,
              livePerFile);
  // What the allocator keeps freed but not returned: the resident figure
  // again once it hands back what it can.
  malloc_trim(0);
  const long rss2 = RssKiB();
  const double trimmedPerFile =
      files.empty() ? 0 : ((rss2 - rss0) * 1024.0 - double(textBytes)) / double(files.size());
  std::printf("after malloc_trim: %+ld KiB in all, %.0f bytes per found file beyond its texts\n", rss2 - rss0,
              trimmedPerFile);

  const auto shown = lists->FilterPreViewFileList();
  const char* names[] = {"",          "name up",  "name down", "size up",     "size down", "suffix up",
                         "suffix down", "path up", "path down", "time newest", "time oldest"};
  for (int64_t code = 1; code <= 10; ++code) {
    t0 = Clock::now();
    auto sorted = lists->Sort_SortType(shown, code);
    std::printf("sort %-12s %8.1f ms (%zu files)\n", names[code], Ms(t0, Clock::now()), sorted.size());
  }
  t0 = Clock::now();
  auto hits = lists->SearchFile_Str(shown, "12345");
  std::printf("search \"12345\"     %8.1f ms (%zu found)\n", Ms(t0, Clock::now()), hits.size());

  page->ClearData();
  zk::xpc::XPCServiceLauncher::Shared().Terminate(kZemvokDiskScanServiceName);
  zk::RawDevice::Unmap(bsd);
  return 0;
}
