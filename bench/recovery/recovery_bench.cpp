// The recover button's road, timed: a deleted-file scan of a FAT32 image
// through the real scan service on the scan page, every found file ticked,
// then Recover with the layout that keeps the found folders, the
// destination chosen in the panel, and the recovery window to its end
// sheet, all driven offscreen as a user would. Prints the files, the bytes
// and the seconds from Recover to the end sheet (one file at a time, each
// named once whole, the destination flushed once at the end), for
// run_recovery_bench.sh to set beside "tar -x" + "sync -f" of the same files.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/recovery/zk_recovery_bench IMAGE DEST
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/app/app_testing.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/browser/NSScanFileView.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Pump(zktest::AppKitDriver& driver, const std::function<bool()>& cond, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    driver.Process();
    if (cond()) return true;
    if (Clock::now() >= until) return false;
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.002);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zk_recovery_bench IMAGE DEST [KIND TYPE]\n");
    return 2;
  }
  const std::string image = argv[1], dest = argv[2];
  // The volume's kind and type (a FAT32 image unless told otherwise).
  const std::string kind = argc > 4 ? argv[3] : "msdos", type = argc > 4 ? argv[4] : "MS-DOS (FAT32)";
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  zktest::AppRoot root;
  NSApplication::EnsureToolkit();
  zktest::AppKitDriver driver;

  const std::string bsd = "disk9s1";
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
  d.set("DAVolumeKind", zk::PlistValue::String(kind));
  d.set("DAVolumeType", zk::PlistValue::String(type));
  d.set("DAVolumeName", zk::PlistValue::String("BENCH"));
  d.set("DAMediaName", zk::PlistValue::String("BENCH"));
  d.set("DAMediaBlockSize", zk::PlistValue::Integer(512));
  d.set("DAVolumePath", zk::PlistValue::String("/Volumes/BENCH"));
  auto disk = NSDiskModel::Create(d);

  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 1000, 640), NSWindowStyleMaskTitled);
  auto page = NSScanFileView::initWithFrame(NSMakeRect(0, 0, 1000, 640));
  window->contentView()->addSubview(page);
  window->makeKeyAndOrderFront(nullptr);
  bool ended = false;
  page->handlerScanEnd = [&] { ended = true; };
  const auto t0 = Clock::now();
  page->DeleteScanFile_ScanFileType(disk, {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"});
  if (!Pump(driver, [&] { return ended; }, 3600)) {
    std::fprintf(stderr, "the scan did not end\n");
    return 1;
  }
  const double scanSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const auto files = page->ScanDataManager()->AllScanFileList();
  uint64_t bytes = 0;
  for (const auto& f : files) bytes += f->FileSize();
  NSPreViewFileListManager::shareInstance()->AddSelectFileList(files);

  // Recover: the layout that keeps the found folders, the destination, and
  // (no disk record holds it here) "continue" to the unknown volume; the end
  // sheet is answered with "cancel".
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.AnswerPanel({dest});
  driver.AnswerAlert(NSAlertSecondButtonReturn);
  driver.AnswerAlert(NSAlertSecondButtonReturn);
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  const auto t1 = Clock::now();
  page->RecoveryFile();
  if (!Pump(driver, [&] { return driver.UnusedAnswers() == 0 && !recovery->SaveThread(); }, 3600)) {
    std::fprintf(stderr, "the recovery did not end\n");
    return 1;
  }
  const double recoverSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
  const auto counts = recovery->Counts();
  std::printf("files=%zu MB=%.1f scan_s=%.3f recover_s=%.3f saved=%lld failed=%lld MBps=%.0f\n", files.size(),
              double(bytes) / 1e6, scanSeconds, recoverSeconds, static_cast<long long>(counts.saved),
              static_cast<long long>(counts.Failed()), double(bytes) / 1e6 / recoverSeconds);
  return counts.Failed() == 0 && counts.saved == int64_t(files.size()) ? 0 : 1;
}
