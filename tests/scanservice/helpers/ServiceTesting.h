// A hermetic root, the real ZemvokDiskScan registered under the scan
// service's name with a device map in the temporary folder, and images
// mapped both there (for the service) and in this process (for recovery).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/NSXPCConnection.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/NSScanDataManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/app/app_testing.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace zk::test {

// A scan's end is told from a poll's first reply, before the poll's other
// replies (progress, file batches) are handled: waits until they are, so that
// nothing the test reads or owns is touched after it. The service answers a
// connection's calls in order, so the reply to one more call comes after
// them; no poll follows the end.
inline void Settle(const std::shared_ptr<NSScanDataManager>& driver) {
  const auto connection = driver->connectionToService();
  ASSERT_TRUE(connection);
  auto after = std::make_shared<Box<bool>>();
  RemoteObjectProxy(connection)->handlerScanState([after](bool, const auto&) { after->Set(true); });
  ASSERT_TRUE(after->Wait());
}

// A scan's end shows as the last poll's state comes in; that poll's file
// replies may follow on a loaded machine. Waits, through `pump` (which runs
// the main loop until its condition holds or a hung test's cap passes),
// until every reply of the scan's connection is in and has been handed on
// from the reply queue, then lets the main loop take what they posted.
inline void LastPollIn(const std::shared_ptr<NSScanDataManager>& scan,
                       const std::function<bool(const std::function<bool()>&)>& pump) {
  if (auto connection = scan->connectionToService()) {
    ASSERT_TRUE(pump([&] { return connection->PendingReplies() == 0; })) << "the last poll is never answered";
    dispatch_sync(connection->replyQueue(), [] {});
  }
  pump([] { return true; });
}

class ServiceFixture : public ::testing::Test {
 protected:
  // Extra service arguments, before SetUp.
  std::vector<std::string> serviceArguments_;

  void SetUp() override {
    root_ = std::make_unique<zktest::AppRoot>();
    setenv("TZ", "UTC", 1);
    tzset();
    mapFile_ = root_->path() + "/devices.json";
    zk::xpc::WriteDeviceMapFile(mapFile_, map_);
    zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName,
                                                   std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokDiskScan",
                                                   Arguments());
  }
  std::vector<std::string> Arguments() const {
    std::vector<std::string> a = {"--device-map", mapFile_};
    a.insert(a.end(), serviceArguments_.begin(), serviceArguments_.end());
    return a;
  }

  void TearDown() override {
    zk::xpc::XPCServiceLauncher::Shared().Terminate(kZemvokDiskScanServiceName);
    for (const auto& [name, src] : map_) zk::RawDevice::Unmap(name);
    root_.reset();
  }

  std::string Temp(const std::string& name) const { return root_->path() + "/tmp/" + name; }

  void MapImage(const std::string& bsd, const std::string& path) {
    map_[bsd] = zk::RawSource{path, 0, 0, 0};
    zk::RawDevice::Map(bsd, map_[bsd]);
    ASSERT_TRUE(zk::xpc::WriteDeviceMapFile(mapFile_, map_));
  }

  static pid_t ServicePid() { return zk::xpc::XPCServiceLauncher::Shared().ProcessId(kZemvokDiskScanServiceName); }

  std::unique_ptr<zktest::AppRoot> root_;
  std::string mapFile_;
  zk::xpc::DeviceMap map_;
};

}  // namespace zk::test
