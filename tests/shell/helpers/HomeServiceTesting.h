// The home window over fixture images listed as disks and read by the real
// scan service through the device map the application keeps, with the
// found-file browser wired in as at start-up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "disk/NSDiskManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "shell/DeviceMapKeeper.h"
#include "shell/HomeWiring.h"
#include "tests/app/app_testing.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "ui/home/NSDiskItemView.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSSelectScanModeView.h"

namespace zk::test {

class HomeServiceTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;

  // Unpacks tests/filesystems/fixtures/<fixture>.img.zst into the test's
  // folder; returns the image's path.
  std::string Unpack(const std::string& fixture) {
    const std::string image = root.path() + "/" + fixture + ".img";
    const std::string cmd = "zstd -d -q -f '" + std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + fixture +
                            ".img.zst' -o '" + image + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return image;
  }

  // Lists the disks (a JSON array of the disk source's entries), starts the
  // device map and registers the service, then wires the home window.
  void ListDisksAndStartService(const std::string& disks) {
    std::ofstream(root.path() + "/disks.json") << disks;
    StartService(std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json"));
  }

  // The same with the disks of another source.
  void StartService(const std::shared_ptr<zk::DiskSource>& source) {
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    DASetDiskSources({source});
    const std::string map = root.path() + "/service/device-map.json";
    DeviceMapKeeper::Shared().Start(map);
    zk::xpc::XPCServiceLauncher::Shared().Register(
        kZemvokDiskScanServiceName, std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokDiskScan", {"--device-map", map});
    HomeWiring::Install(nullptr);
  }

  void TearDown() override {
    zk::xpc::XPCServiceLauncher::Shared().Terminate(kZemvokDiskScanServiceName);
    DeviceMapKeeper::Shared().Stop();
    NSHomeWindowController::SetScanPageMaker(nullptr);
    NSHomeWindowController::SetRecordWindow(nullptr);
    NSHomeWindowController::SetAccountAreaMaker(nullptr);
    NSHomeWindowController::SetLanguageListener(nullptr);
    Configuration::shareInstance()->setLoginEventDelegate(nullptr);
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
  }

  // From the disk page: the tile, Next, the mode's card, Next, Scan; ends on
  // the scan page with the scan started.
  void StartScan(NSHomeWindowController& home, NSDiskItemView& tile, int mode) {
    driver.Click(*tile.SelectBt());
    driver.Click(*home.NextBt());
    ASSERT_EQ(home.eScanViewType(), 1);
    ChooseMode(home, mode);
    driver.Click(*home.NextBt());
    ASSERT_EQ(home.eScanViewType(), 2);
    ASSERT_TRUE(Pump([&] { return !home.ScanBt()->isHidden(); }, 120));
    driver.Click(*home.ScanBt());
    ASSERT_EQ(home.eScanViewType(), 3);
  }

  // On the mode page: clicks the mode's card until the page has taken it (a
  // click that lands while the page still slides in may miss), then waits
  // for Next.
  void ChooseMode(NSHomeWindowController& home, int mode) {
    ASSERT_TRUE(Pump(
        [&] {
          if (home.SelectScanModeView()->SelectMode() == mode) return true;
          driver.Click(*home.SelectScanModeView()->card(mode).button);
          return false;
        }))
        << "the mode page never took mode " << mode;
    ASSERT_TRUE(Pump([&] { return !home.NextBt()->isHidden(); }));
  }

  // Every reply of the scan's last poll is in and the page has taken it.
  void LastPollIn(const std::shared_ptr<NSScanDataManager>& scan) {
    zk::test::LastPollIn(scan, [this](const std::function<bool()>& cond) { return Pump(cond); });
  }

  // Runs the main loop until `cond` holds or `seconds` pass (by default a cap
  // that only stops a hung test).
  bool Pump(const std::function<bool()>& cond, double seconds = kHungSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      driver.Process();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      NSRunLoop::mainRunLoop()->runForTimeInterval(0.01);
    }
  }
};

}  // namespace zk::test
