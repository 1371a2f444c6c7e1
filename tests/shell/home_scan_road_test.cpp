// The home window with the found-file browser's scan page, on fixture
// images listed as disks and scanned by the real scan service: each scan
// mode chosen on the mode page reaches the page as its own scan, whose
// reports come back to the home window's counters and tool bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scan/ZemvokDiskScanProtocol.h"
#include "shell/ShellScanPage.h"
#include "tests/shell/helpers/HomeServiceTesting.h"
#include "ui/home/NSDiskItemView.h"
#include "ui/home/NSHomeWindowController.h"

namespace {

class HomeScanRoad : public zk::test::HomeServiceTest {
 protected:
  void SetUp() override {
    const std::string fat32 = Unpack("fat32");
    Unpack("fat32-formatted");
    const auto size = std::filesystem::file_size(fat32);
    std::ostringstream disks;
    disks << R"J([
      {"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeType": "MS-DOS (FAT32)", "DAVolumeName": "ZKTEST", "DAMediaSize": )J" << size << R"J(},
       "Image": "fat32.img"},
      {"BSDName": "disk3s1", "WholeBSDName": "disk3", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeType": "MS-DOS (FAT32)", "DAVolumeName": "FORMATTED", "DAMediaSize": )J" << size << R"J(},
       "Image": "fat32-formatted.img"}
    ])J";
    ListDisksAndStartService(disks.str());
  }

  std::shared_ptr<NSDiskItemView> Tile(NSHomeWindowController& home, const std::string& bsd) {
    auto page = home.SelectScanDiskScrollView()->SelectScanDiskView();
    for (const auto& t : page->DevicePartitionItem())
      if (t->DiskModel()->DAMediaBSDName() == bsd) return t;
    return nullptr;
  }
};

TEST_F(HomeScanRoad, EachModeStartsItsOwnScanAndTheCountersFollowThePage) {
  const struct {
    const char* disk;
    int mode;
    size_t files;
    const char* folder;  // where every found file sits
  } cases[] = {
      {"disk2s1", 0, 8, "ZKTEST/"},       // deleted files of the live volume
      {"disk3s1", 2, 10, "LostDir1/"},    // the folder of the volume before it was formatted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    auto home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    ASSERT_TRUE(Pump([&] { return Tile(*home, c.disk) != nullptr; }));
    auto page = std::dynamic_pointer_cast<ShellScanPage>(home->ScanFileView());
    ASSERT_TRUE(page) << "the home window holds the browser's scan page";

    ASSERT_NO_FATAL_FAILURE(StartScan(*home, *Tile(*home, c.disk), c.mode));
    EXPECT_TRUE(home->BackHomeBt()->isHidden());

    // The end of the scan shows the way home and the record's save.
    ASSERT_TRUE(Pump([&] { return !home->BackHomeBt()->isHidden(); }, 120)) << "the scan never ended";
    EXPECT_FALSE(home->SaveScanBt()->isHidden());
    EXPECT_EQ(page->Page()->ScanMode(), c.mode);
    // The files of the last poll come in just after its end.
    ASSERT_NO_FATAL_FAILURE(LastPollIn(page->Page()->ScanDataManager()));
    auto files = page->Page()->ScanDataManager()->AllScanFileList();
    EXPECT_EQ(files.size(), c.files);
    for (const auto& f : files) EXPECT_NE(f->FilePath().find(c.folder), std::string::npos) << f->FilePath();
    EXPECT_EQ(home->ScanFileNum(), c.files);
    EXPECT_NE(home->ScanFileNumTitle()->stringValue().find(std::to_string(c.files)), std::string::npos);

    home->window()->orderOut(nullptr);
    page->ClearData();
    driver.Process();
  }
}

}  // namespace
