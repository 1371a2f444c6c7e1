// The scan service's device map follows the disks: written before any disk
// is reported, then rewritten as disks come and go, each name with the
// window of the file or device it reads.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/xpc/DeviceMapFile.h"
#include "shell/DeviceMapKeeper.h"
#include "tests/platform/foundation_testing.h"

namespace {

TEST(DeviceMapKeeper, FollowsDisksAsTheyComeAndGo) {
  zktest::HermeticRoot root;
  zktest::AppKitDriver driver;
  const std::string list = root.path() + "/disks.json";
  auto writeList = [&](bool withSecond) {
    std::ofstream out(list);
    out << R"([{"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos"},
               "Image": "a.img", "Offset": 1048576, "Length": 4096})";
    if (withSecond) out << R"(, {"BSDName": "disk3", "Description": {"DAVolumeKind": "exfat"}, "Image": "b.img"})";
    out << "]";
  };
  std::ofstream(root.path() + "/a.img") << std::string(8192, '\0');
  std::ofstream(root.path() + "/b.img") << std::string(8192, '\0');
  writeList(true);
  DASetDiskSources({std::make_shared<zk::JsonDiskSource>(list)});

  const std::string path = root.path() + "/service/device-map.json";
  auto& keeper = DeviceMapKeeper::Shared();
  keeper.Start(path);
  zk::xpc::DeviceMap map;
  ASSERT_TRUE(zk::xpc::ReadDeviceMapFile(path, &map));  // there before any disk is reported
  EXPECT_TRUE(map.empty());

  driver.Process();
  ASSERT_TRUE(zk::xpc::ReadDeviceMapFile(path, &map));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["disk2s1"].path, root.path() + "/a.img");
  EXPECT_EQ(map["disk2s1"].offset, 1048576u);
  EXPECT_EQ(map["disk2s1"].length, 4096u);
  EXPECT_EQ(map["disk3"].path, root.path() + "/b.img");

  writeList(false);
  DARescanNow();
  driver.Process();
  ASSERT_TRUE(zk::xpc::ReadDeviceMapFile(path, &map));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.count("disk3"), 0u);

  keeper.Stop();
  DAUseDefaultDiskSources();
}

}  // namespace
