// A deep scan through the real scan service of a generated image holding N
// small planted JPEG and PNG files (default 1,000,000), shown on the scan
// page while it runs: how long filing the batches into the three trees and
// the shown list takes, the longest gap of the page's main loop while the
// results pour in (a frame is due every 16 ms), memory per found file beyond
// its texts, sorting the shown list by every column and a search. Run by
// hand from a release build:
//   QT_QPA_PLATFORM=offscreen build/release/bench/browser/zk_browser_bench [N]
// It prints figures; it asserts nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCServiceLauncher.h"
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
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  zktest::AppRoot root;
  NSApplication::EnsureToolkit();

  const std::string image = root.path() + "/tmp/planted.img";
  uint64_t size = 0;
  auto t0 = Clock::now();
  if (!MakeImage(image, n, &size)) {
    std::fprintf(stderr, "cannot write %s\n", image.c_str());
    return 1;
  }
  std::printf("image: %llu files, %.0f MiB, written in %.1f s\n", (unsigned long long)n, size / 1048576.0,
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
  t0 = Clock::now();
  page->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  while (!ended) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.005);
  }
  const double scanMs = Ms(t0, Clock::now());
  lists->CheckNewPreViewFileBuff();
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.005);
  }
  beat->invalidate();
  const long rss1 = RssKiB();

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
  std::printf("deep scan found %zu files (page told %lld) in %.1f s; shown list %zu\n", files.size(),
              (long long)found, scanMs / 1000, lists->FilterPreViewFileList().size());
  std::printf("frames: %zu, p99 %.1f ms, worst %.1f ms, over 50 ms: %zu\n", gaps.size(), p99, worst, over50);
  const double perFile = files.empty() ? 0 : ((rss1 - rss0) * 1024.0 - double(textBytes)) / double(files.size());
  std::printf("memory: %+ld KiB in all, texts %.1f MiB, %.0f bytes per found file beyond its texts\n", rss1 - rss0,
              textBytes / 1048576.0, perFile);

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
