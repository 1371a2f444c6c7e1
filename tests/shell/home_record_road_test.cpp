// Scan records from the home window with the found-file browser's scan
// page, its record window and the real scan service: a deep scan writes its
// cached record; a ".dat" record imported from the disk page lands on the
// scan page with the record's files; the cached record of an interrupted
// deep scan, continued from the disk page, makes the service go on 10 MiB
// past the recorded offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "scan/ScanRecordFile.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "shell/ShellScanPage.h"
#include "tests/shell/helpers/HomeServiceTesting.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "toolkit/LocalizedText.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "ui/home/NSDiskItemView.h"
#include "ui/home/NSHomeWindowController.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kPicture = 6 * kMiB + 1536;

class HomeRecordRoad : public zk::test::HomeServiceTest {
 protected:
  std::string image;
  std::shared_ptr<NSHomeWindowController> home;

  void SetUp() override {
    image = Unpack("fat32");
    // A picture in the volume's free space, which only a deep scan finds.
    Plant(kPicture, zk::test::MakeJpeg(3, 20000));
    const auto size = std::filesystem::file_size(image);
    std::ostringstream disks;
    disks << R"J([
      {"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeType": "MS-DOS (FAT32)", "DAVolumeName": "ZKTEST", "DAMediaSize": )J" << size << R"J(},
       "Image": "fat32.img"}
    ])J";
    ListDisksAndStartService(disks.str());
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    ASSERT_TRUE(Pump([&] { return Tile() != nullptr; }));
  }
  void TearDown() override {
    if (home) {
      home->window()->orderOut(nullptr);
      if (home->ScanFileView()) home->ScanFileView()->ClearData();
      driver.Process();
    }
    NSIOScanFileRecordWindow::resetSharedInstance();
    HomeServiceTest::TearDown();
  }

  std::shared_ptr<NSDiskItemView> Tile() {
    auto tiles = home->SelectScanDiskScrollView()->SelectScanDiskView()->DevicePartitionItem();
    return tiles.empty() ? nullptr : tiles.front();
  }
  void Plant(uint64_t at, const zk::test::Bytes& bytes) {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    disk.seekp(std::streamoff(at));
    disk.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(disk.good());
  }
  std::shared_ptr<ShellScanPage> Page() { return std::dynamic_pointer_cast<ShellScanPage>(home->ScanFileView()); }
  std::string Cache() { return ScanRecordFile::CachePath("ZKTEST"); }

  // The absolute offsets of the deep-scan hits on the scan page, in order.
  std::vector<uint64_t> Hits() {
    std::vector<uint64_t> hits;
    for (const auto& f : Page()->Page()->ScanDataManager()->AllScanFileList())
      if (auto deep = f->DeepScanFile()) hits.push_back(deep->Base() + deep->Offset());
    std::sort(hits.begin(), hits.end());
    return hits;
  }

  // A whole deep scan of the disk chosen on the disk page, to its end and
  // its last cached record.
  void DeepScan() {
    ASSERT_NO_FATAL_FAILURE(StartScan(*home, *Tile(), 1));
    ASSERT_TRUE(Pump([&] { return !home->BackHomeBt()->isHidden(); }, 120)) << "the deep scan never ended";
    ASSERT_TRUE(Pump([&] { return RecordedOffset() == std::filesystem::file_size(image); }))
        << "the scan's last record was not cached";
    // The files of the last poll come in just after its end.
    ASSERT_NO_FATAL_FAILURE(LastPollIn(Page()->Page()->ScanDataManager()));
  }

  // Back to the disk page without saving (asked only while something
  // would be lost). A click that lands while the page still slides in (just
  // after an import) may miss: the way home is clicked until it is taken.
  void GoHome() {
    ASSERT_TRUE(Pump(
        [&] {
          if (!home->ScanFileView()->isBackHome() && driver.UnusedAnswers() == 0) {
            driver.AnswerAlert([](NSAlert& alert) {
              EXPECT_EQ(alert.informativeText(), LocalizedText("是否将扫描记录保存后并且返回"));
              return NSAlertSecondButtonReturn;
            });
          }
          driver.Click(*home->BackHomeBt());
          driver.Process();
          return home->eScanViewType() == 0;
        }))
        << "the way home was never taken";
    EXPECT_EQ(driver.UnusedAnswers(), 0u);
  }

  int64_t RecordedOffset() {
    auto record = zk::ReadPlistDictionary(Cache());
    const zk::PlistValue* info = record ? record->get("DiskInfo") : nullptr;
    const zk::PlistValue* current = info ? info->get("ScanCurrentPost") : nullptr;
    return current ? std::stoll(current->stringValue().value_or("-1")) : -1;
  }
  // The record a deep scan leaves when the application ends while it runs:
  // the same record, its offset where the last write found it.
  // The scan page may still write its last record a moment after it was
  // left: the offset is written again until it stays.
  void SetRecordedOffset(uint64_t offset) {
    ASSERT_TRUE(Pump(
        [&] {
          auto record = zk::ReadPlistDictionary(Cache());
          if (!record || !record->get("DiskInfo")) return false;
          zk::PlistValue info = *record->get("DiskInfo");
          info.set("ScanCurrentPost", zk::PlistValue::String(std::to_string(offset)));
          record->set("DiskInfo", info);
          if (!zk::WritePlistFile(Cache(), *record)) return false;
          Pump([] { return false; }, 1.0);
          return RecordedOffset() == static_cast<int64_t>(offset);
        }))
        << "the recorded offset did not stay";
  }
};

TEST_F(HomeRecordRoad, ARecordImportedFromTheDiskPageShowsItsFilesOnTheScanPage) {
  DeepScan();
  const auto found = Hits();
  ASSERT_EQ(found, std::vector<uint64_t>{kPicture});
  // The user's record: the scan's cached record kept as a ".dat" file.
  const std::string saved = root.path() + "/my scan.dat";
  std::filesystem::copy_file(Cache(), saved);
  GoHome();
  ASSERT_TRUE(Hits().empty());

  driver.AnswerPanel({saved});
  driver.Click(*home->InputScanBt());
  ASSERT_TRUE(Pump([&] { return home->eScanViewType() == 3 && !Hits().empty(); }))
      << "the import never reached the scan page";
  EXPECT_EQ(driver.UnusedAnswers(), 0u);
  EXPECT_EQ(Hits(), found);
  EXPECT_EQ(Page()->Page()->ScanMode(), 1);
  EXPECT_TRUE(home->SelectScanDiskScrollView()->isHidden());
  // A record imported from a file goes on at its own offset: the disk's end.
  ASSERT_TRUE(Pump([&] { return !home->BackHomeBt()->isHidden(); }));
  EXPECT_EQ(Hits(), found);
  EXPECT_EQ(home->ScanFileNum(), found.size());

  // A cancelled panel changes nothing.
  GoHome();
  driver.CancelPanel();
  driver.Click(*home->InputScanBt());
  driver.Process();
  EXPECT_EQ(driver.UnusedAnswers(), 0u);
  EXPECT_EQ(home->eScanViewType(), 0);
}

TEST_F(HomeRecordRoad, AContinuedDeepScanGoesOnTenMebibytesPastItsRecordedOffset) {
  DeepScan();
  const auto found = Hits();
  ASSERT_EQ(found, std::vector<uint64_t>{kPicture});
  // Another picture, 24 MiB in, written after that scan.
  Plant(24 * kMiB, zk::test::MakePng(4, 20000));
  GoHome();

  const struct {
    uint64_t recorded;
    bool findsTheCopy;
  } cases[] = {
      {14 * kMiB + 4096, false},  // goes on just past the copy
      {14 * kMiB, true},          // goes on at 24 MiB exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    SetRecordedOffset(c.recorded);
    std::string asked;
    driver.AnswerAlert([&](NSAlert& alert) {
      asked = alert.informativeText();
      return NSAlertFirstButtonReturn;
    });
    // The volume offers its modes: the record is asked about once the deep
    // scan is chosen, not on the disk page.
    driver.Click(*Tile()->SelectBt());
    driver.Click(*home->NextBt());
    ASSERT_EQ(home->eScanViewType(), 1);
    EXPECT_EQ(asked, "");
    ChooseMode(*home, 1);
    driver.Click(*home->NextBt());
    EXPECT_EQ(asked, LocalizedText("IsContinue"));
    // The back button shows as soon as the record is on the page; the scan
    // has ended when its last record reaches the disk's end.
    ASSERT_TRUE(Pump(
        [&] {
          return home->eScanViewType() == 3 && !home->BackHomeBt()->isHidden() &&
                 RecordedOffset() == static_cast<int64_t>(std::filesystem::file_size(image));
        },
        120))
        << "the continued scan never ended";
    // The recorded files, and what the service found from where it went on.
    // The end shows as the last poll's state comes in; the files of that
    // poll follow (a scan over a small disk may well end within one poll),
    // and a file that should not be there would come with them.
    auto expected = found;
    if (c.findsTheCopy) expected.push_back(24 * kMiB);
    ASSERT_NO_FATAL_FAILURE(LastPollIn(Page()->Page()->ScanDataManager()));
    EXPECT_EQ(Hits(), expected);
    EXPECT_EQ(driver.UnusedAnswers(), 0u);
    GoHome();
  }
}

}  // namespace
