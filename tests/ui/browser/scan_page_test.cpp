// The scan page on real scans: the road from a deleted-file scan to every
// file recovered byte for byte; the destination checks; stop, pause and the
// refusals during a recovery; the countdown; a dropped driver's late
// reports; the scan-record cache of a deep scan read back through the
// record window; saving a record and a save that fails.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/ScanRecordFile.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "ui/browser/FileKindIcon.h"
#include "ui/browser/NSFileTreeCell.h"
#include "ui/browser/NSFilterWindow.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "recovery/RecoveryWording.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/browser/NSScanFileView.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"

namespace {

namespace fs = std::filesystem;
using zk::test::ScanFixture;

std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class ScanPage : public zk::test::ScanPageFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSPreViewFileListManager::resetSharedInstance();
    NSRecvoeryFileWindow::resetSharedInstance();
    NSIOScanFileRecordWindow::resetSharedInstance();
    NSDiskManager::resetSharedInstance();
    NSRecvoeryFileWindow::OpenFolder() = [](const std::string&) {};
    OpenScanPage();
    page_->handlerScanFileNum = [this](int64_t n) { fileNums_.push_back(n); };
    page_->handlerSelectFileNum = [this](int64_t n, int64_t bytes) { selected_ = {n, bytes}; };
    driver().Process();
  }
  void TearDown() override {
    if (page_) page_->ClearData();
    driver().Process();
    NSRecvoeryFileWindow::resetSharedInstance();
    NSIOScanFileRecordWindow::resetSharedInstance();
    page_.reset();
    window_->orderOut(nullptr);
    window_.reset();
    NSDiskManager::resetSharedInstance();
    NSPreViewFileListManager::resetSharedInstance();
    BrowserFixture::TearDown();
  }

  // A mounted volume holding the folder, as the disk manager lists it.
  static std::shared_ptr<NSDiskModel> Volume(const std::string& bsd, const std::string& mount, const std::string& kind,
                                             std::optional<uint64_t> free, const std::string& whole) {
    auto d = Disk(bsd, kind, kind == "ntfs" ? "Windows_NTFS" : "MS-DOS (FAT32)", "DEST" + bsd);
    d->setDAVolumePath(mount);
    d->setMediaFreeSize(free);
    d->setWholeBSDName(whole);
    return d;
  }

  bool ScanEnded() const { return ends_ > 0; }

  // A new folder on the desktop.
  static std::string DesktopFolder(const std::string& name) {
    const std::string path = NSTools::DesktopPath() + "/" + name;
    EXPECT_TRUE(NSRecvoeryFileWindow::CheckFolder(path)) << path;
    return path;
  }

  // Ticks every found file as the trees' boxes do: bytes first, then files.
  void TickAll() {
    auto files = page_->ScanDataManager()->AllScanFileList();
    int64_t bytes = 0;
    for (const auto& f : files) bytes += int64_t(f->FileSize());
    auto lists = NSPreViewFileListManager::shareInstance();
    lists->AddSelectNodeFileSize_NodeFileSize(files, bytes);
    lists->AddSelectFileList(files);
  }

  std::vector<std::string> AlertsShown() const {
    std::vector<std::string> out;
    for (const auto& s : driver_->Shown())
      if (s.rfind("alert:", 0) == 0) out.push_back(s);
    return out;
  }
  bool Saw(const std::string& informative) const {
    for (const auto& s : driver_->Shown())
      if (s.size() >= informative.size() && s.compare(s.size() - informative.size(), informative.size(), informative) == 0)
        return true;
    return false;
  }

  std::vector<int64_t> fileNums_;
  std::pair<int64_t, int64_t> selected_{-1, -1};
};

// ---------------------------------------------------------------------------
// The main road: scan, tick, Recover, layout, folder, recovery, end sheet.

class ScanPageRoad : public ScanPage, public ::testing::WithParamInterface<ScanFixture> {};

void PrintTo(const ScanFixture& f, std::ostream* os) { *os << f.image; }

TEST_P(ScanPageRoad, ADeletedFileScanEndsAndEveryTickedFileComesBackByteForByte) {
  const ScanFixture& f = GetParam();
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress(f.image, Temp("fs.img")));
  auto scanned = Disk(bsd, f.kind, f.type);
  scanned->setWholeBSDName(std::string("disk6"));
  page_->DeleteScanFile_ScanFileType(scanned, zk::test::kAllCategories);
  EXPECT_FALSE(page_->ProgressView()->isHidden());
  EXPECT_TRUE(page_->ScanCountdownTimer());
  EXPECT_EQ(page_->PauseImageName(), "PauseScanBt");
  EXPECT_EQ(page_->PromptDiskInfo()->stringValue().rfind("[FIX]" + std::string(f.ntfs ? "NTFS" : Upper(f.kind)), 0), 0u)
      << page_->PromptDiskInfo()->stringValue();
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  const auto files = page_->ScanDataManager()->AllScanFileList();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(page_->ProgressView()->isHidden());
  EXPECT_FALSE(page_->ScanCountdownTimer());
  EXPECT_EQ(page_->NavView()->frame().origin.y, 0);
  ASSERT_FALSE(fileNums_.empty());
  EXPECT_EQ(fileNums_.front(), 0);
  EXPECT_EQ(fileNums_.back(), static_cast<int64_t>(files.size()));
  EXPECT_FALSE(page_->isBackHome()) << "found files are offered for saving";
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), std::string("scan-page-after-") + (f.ntfs ? "ntfs" : f.kind));

  // The type tree selected its root as the data came: the list shows every
  // found file. The root's box ticks them all.
  auto types = page_->TypeListTreeView();
  ASSERT_TRUE(types->SelectNode());
  EXPECT_EQ(types->SelectNode(), page_->ScanDataManager()->TypeList()[0]);
  // The end's refresh and completion keep the root selected and shown.
  page_->WaitForListPasses();
  EXPECT_EQ(types->OutlineView()->selectedRow(), 0);
  EXPECT_EQ(NSPreViewFileListManager::shareInstance()->SelectTypeNode(), types->SelectNode());
  ASSERT_TRUE(Pump([&] { return page_->FileListPreView()->FileListTableView()->numberOfRows() == int64_t(files.size()); }, 120));
  auto root = std::dynamic_pointer_cast<NSFileTreeCell>(
      types->OutlineView()->viewAtColumn_row_makeIfNecessary(0, 0, true));
  ASSERT_TRUE(root);
  driver().Click(*root->SelectBt());
  ASSERT_TRUE(Pump([&] { return selected_.first == int64_t(files.size()); }, 120));
  EXPECT_EQ(page_->FileListPreView()->SelectCell()->Select(), 1) << "the list's header shows all ticked";
  const std::string dest = DesktopFolder("Out");
  NSDiskManager::shareInstance()->setAllDiskList({scanned, Volume("disk3s1", root_->path(), "apfs", 1ull << 40, "disk3")});
  driver().AnswerAlert(NSAlertFirstButtonReturn);  // the layout: keep the found folders
  driver().AnswerPanel({dest});
  driver().AnswerAlert(NSAlertFirstButtonReturn);  // the end sheet: open the folder
  page_->RecoveryFile();
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0 && !recovery->SaveThread(); }, 120));
  EXPECT_EQ(recovery->lSaveSuccessfulFileNum(), static_cast<int64_t>(files.size()));
  EXPECT_EQ(recovery->eSaveType(), 0);
  std::set<std::string> seen;
  for (const auto& file : files) {
    const std::string target = zk::test::FirstTarget(0, dest, *file);
    if (!seen.insert(target).second) continue;
    const auto got = zk::test::ReadFile(target);
    ASSERT_EQ(got.size(), file->FileSize()) << target;
    if (auto want = zk::test::Expected(f, file->FileName(), got.size())) EXPECT_TRUE(got == *want) << target;
  }
  const auto alerts = AlertsShown();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].substr(alerts[0].find('|') + 1), LocalizedFormat("CreateChildFileTitle", uint64_t(files.size())));
  // The end sheet names the folder, and apart the files the scan's estimate
  // says may be damaged (part of their space is used by other files).
  int64_t damaged = 0;
  for (const auto& file : files)
    if (file->DeletedFile() && file->DeletedFile()->PerRecoverSuccess() < 99) ++damaged;
  EXPECT_EQ(recovery->Counts().damaged, damaged);
  const auto n = int64_t(files.size());
  if (damaged == 0) {
    EXPECT_EQ(alerts[1], "alert:|" + LocalizedFormat("SavePathTitle", dest));
  } else {
    const std::string head = "alert:|" + LocalizedFormat("SavePathTitle", dest) + "\n\n" +
                             zk::recovery::LocalizedPluralFormat("RecoveryFilesDamaged", damaged, damaged);
    EXPECT_EQ(alerts[1].substr(0, head.size()), head);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanPageRoad,
                         ::testing::Values(ScanFixture{"fat32", "msdos", "MS-DOS (FAT32)", false},
                                           ScanFixture{"ntfs/ntfs_s512_c4096", "ntfs", "Windows_NTFS", true},
                                           ScanFixture{"exfat-4k", "exfat", "ExFAT", false}));

// ---------------------------------------------------------------------------
// Destination checks: each refusal asks again; the second folder is used.

struct DestinationCase {
  const char* what;
  const char* kind;             // of the refused folder's volume
  std::optional<uint64_t> free;  // of the refused folder's volume
  const char* whole;            // its whole disk
  bool sameVolume;              // the refused folder lies on the scanned volume
  const char* text;             // the key of the refusal
  bool mayContinue;
};

TEST_F(ScanPage, DestinationsThatCannotTakeTheFilesAreRefusedAndTheUserChoosesAgain) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  auto scanned = Disk(bsd, "msdos", "MS-DOS (FAT32)");
  scanned->setWholeBSDName(std::string("disk6"));
  page_->DeleteScanFile_ScanFileType(scanned, zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  TickAll();
  driver().Process();
  const int64_t bytes = NSPreViewFileListManager::shareInstance()->SelectFileSize();
  const std::vector<DestinationCase> cases = {
      {"the scanned volume", "msdos", 1ull << 40, "disk6", true, "RecoverToScannedDisk", false},
      {"another volume of the scanned disk", "msdos", 1ull << 40, "disk6", false, "RecoverToScannedDisk", false},
      {"an NTFS volume", "ntfs", 1ull << 40, "disk4", false, "NtfsNotWrite", false},
      {"free space equal to the selection", "msdos", uint64_t(bytes), "disk4", false,
       "恢复的磁盘空间不足，请选择足够空间进行恢复", true},
      {"no free size", "msdos", std::nullopt, "disk4", false, "恢复的磁盘空间不足，请选择足够空间进行恢复", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = DesktopFolder("bad" + std::to_string(n));
    const std::string good = DesktopFolder("good" + std::to_string(n++));
    auto badVolume = c.sameVolume ? Volume(bsd, bad, c.kind, c.free, c.whole) : Volume("disk7s3", bad, c.kind, c.free, c.whole);
    auto goodVolume = Volume("disk9s1", good, "msdos", 1ull << 40, "disk9");
    NSDiskManager::shareInstance()->setAllDiskList({scanned, badVolume, goodVolume});
    auto recovery = NSRecvoeryFileWindow::shareInstance();
    driver().AnswerAlert([](NSAlert& a) {  // the layout: box off, all files in the folder
      a.suppressionButton()->setState(NSControlStateValueOff);
      return NSAlertFirstButtonReturn;
    });
    driver().AnswerPanel({bad});
    driver().AnswerAlert(NSAlertFirstButtonReturn);  // choose again
    driver().AnswerPanel({good});
    driver().AnswerAlert(NSAlertSecondButtonReturn);  // the end sheet
    page_->RecoveryFile();
    ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0 && !recovery->SaveThread(); }));
    EXPECT_TRUE(Saw(LocalizedText(c.text))) << ::testing::PrintToString(driver().Shown());
    EXPECT_EQ(recovery->SavePath(), good);
    EXPECT_EQ(recovery->eSaveType(), 2);
    EXPECT_EQ(fs::directory_iterator(bad) == fs::directory_iterator(), true) << "nothing written to the refused folder";
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(good)) written += e.is_regular_file();
    EXPECT_EQ(written, page_->ScanDataManager()->AllScanFileList().size());
  }
  // Too little space may be overridden: the recovery then goes there.
  const std::string tight = DesktopFolder("tight");
  NSDiskManager::shareInstance()->setAllDiskList({scanned, Volume("disk7s4", tight, "msdos", uint64_t(bytes), "disk7")});
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  driver().AnswerPanel({tight});
  driver().AnswerAlert(NSAlertSecondButtonReturn);  // continue
  driver().AnswerAlert(NSAlertSecondButtonReturn);  // the end sheet
  page_->RecoveryFile();
  ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0 && !recovery->SaveThread(); }));
  EXPECT_EQ(recovery->SavePath(), tight);
  EXPECT_EQ(recovery->lSaveSuccessfulFileNum(), int64_t(page_->ScanDataManager()->AllScanFileList().size()));
}

// ---------------------------------------------------------------------------
// Icons: every tree row shows one, drawn for the nodes that name an image and
// the desktop theme's icon of the file type for extension nodes.

TEST_F(ScanPage, EveryTreeRowShowsAnIconAndExtensionsGetTheirFileTypesIcon) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  page_->DeleteScanFile_ScanFileType(Disk(bsd, "msdos", "MS-DOS (FAT32)"), zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  for (int64_t mode : {0, 1, 2}) {
    page_->setListMode(mode);
    NSFileTreeViewBase* tree = mode == 0   ? static_cast<NSFileTreeViewBase*>(page_->TypeListTreeView().get())
                               : mode == 1 ? static_cast<NSFileTreeViewBase*>(page_->PathListTreeView().get())
                                           : static_cast<NSFileTreeViewBase*>(page_->TimeListTreeView().get());
    auto outline = tree->OutlineView();
    // The trees fill from the last files of the scan a moment after its end.
    ASSERT_TRUE(Pump(
        [&] {
          outline->expandItem_expandChildren(nullptr, true);
          driver().Process();
          return outline->numberOfRows() > 1;
        }))
        << mode;
    for (int64_t row = 0; row < outline->numberOfRows(); ++row) {
      auto cell = std::dynamic_pointer_cast<NSFileTreeCell>(outline->viewAtColumn_row_makeIfNecessary(0, row, true));
      ASSERT_TRUE(cell);
      auto image = cell->Icon()->image();
      ASSERT_TRUE(image) << "tree " << mode << " row " << row << ": " << cell->Title()->stringValue();
      EXPECT_FALSE(image->qimage().isNull());
    }
    if (mode == 0) zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-type-tree-icons");
  }
  // Extensions: a known one gets its own theme icon, an unknown one still a
  // plain file's; a drawn image wins over the theme.
  struct Case {
    std::string name;
    bool drawn;
  };
  for (const Case& c : {Case{"jpg", false}, Case{"doc", false}, Case{"unknown", false}, Case{"qqzzx", false},
                        Case{"List_Tree_Folder", true}, Case{"List_Tree_ImageType", true}}) {
    auto image = FileKindIcon::ImageNamedOrFileType(c.name);
    ASSERT_TRUE(image) << c.name;
    EXPECT_FALSE(image->qimage().isNull()) << c.name;
    EXPECT_EQ(image == NSImage::imageNamed(c.name), c.drawn) << c.name;
  }
  EXPECT_NE(FileKindIcon::IconForFileType("jpg")->qimage(), FileKindIcon::IconForFileType("qqzzx")->qimage())
      << "a picture's icon is not the plain file's";
}

// ---------------------------------------------------------------------------
// The switch from a finished deleted-file scan to a deep scan.

TEST_F(ScanPage, AFinishedScanOffersTheDeepScanWhichDropsItsResultsAndScansTheWholeDisk) {
  const std::string bsd = "disk6s1";
  const std::string image = Decompress("fat32", Temp("fs.img"));
  // Two pictures in the volume's unused last mebibyte: only a deep scan
  // finds them.
  const uint64_t imageSize = fs::file_size(image);
  const std::set<uint64_t> planted = {imageSize - (1u << 20), imageSize - (512u << 10) + 1536};
  {
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    const auto jpeg = zk::test::MakeJpeg(7, 40000);
    const auto png = zk::test::MakePng(8, 30000);
    out.seekp(std::streamoff(*planted.begin()));
    out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    out.seekp(std::streamoff(*planted.rbegin()));
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    ASSERT_TRUE(out.good());
  }
  MapImage(bsd, image);
  auto disk = Disk(bsd, "msdos", "MS-DOS (FAT32)");
  auto button = page_->SwitchDepthBt();
  EXPECT_TRUE(button->isHidden()) << "nothing to switch from before a scan";
  page_->DeleteScanFile_ScanFileType(disk, zk::test::kAllCategories);
  EXPECT_TRUE(button->isHidden());
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  ASSERT_FALSE(button->isHidden()) << "a finished deleted-file scan offers the deep scan";

  // The button takes its title's width in each language and stays at the
  // right end of the bar; the hint on the right ends before it.
  for (int64_t language : {1, 0, 6}) {
    NSLanguage::shareInstance()->setLanguage(language);
    page_->UpdateLanguage();
    const NSRect b = button->frame();
    const double bar = page_->PromptOtheTitle()->superview()->frame().size.width;
    EXPECT_EQ(button->Bt()->title(), LocalizedText("SwitchDeepScanBt"));
    EXPECT_DOUBLE_EQ(b.size.width, NSString_MyExtensions::WidthForString(LocalizedText("SwitchDeepScanBt"), 13.0) + 20) << language;
    EXPECT_DOUBLE_EQ(b.origin.x + b.size.width, bar) << language;
    const NSRect hint = page_->PromptOtheTitle()->frame();
    EXPECT_EQ(page_->PromptOtheTitle()->stringValue(), LocalizedText("PreviewPrompt"));
    EXPECT_LE(hint.origin.x + hint.size.width, b.origin.x) << language;
    if (language == 1) zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-switch-offer-zh");
    if (language == 6) zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-switch-offer-ru");
  }

  // "取消" keeps the finished scan and its results.
  auto finished = page_->ScanDataManager();
  const size_t found = finished->AllScanFileList().size();
  ASSERT_GT(found, 0u);
  driver().AnswerAlert(NSAlertSecondButtonReturn);
  driver().Click(*button->Bt());
  ASSERT_TRUE(Saw(LocalizedText("您是否要切换到深度扫描，深度扫描能找到更多文件，但需要更多时间扫描。")));
  EXPECT_EQ(page_->ScanDataManager(), finished);
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(page_->ScanMode(), 0);

  // "确定" drops them and scans the same disk deep, from its first byte to
  // its last although the switch gives no end.
  const int endsBefore = ends_;
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  driver().Click(*button->Bt());
  EXPECT_NE(page_->ScanDataManager(), finished);
  EXPECT_EQ(page_->ScanMode(), 1);
  EXPECT_TRUE(button->isHidden());
  EXPECT_FALSE(page_->ScanAnimationView()->isHidden()) << "the animation covers the emptied panes";
  EXPECT_TRUE(page_->ScanAnimationView()->AnimationTime());
  driver().Process();
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-deep-scan-start-ru");
  EXPECT_FALSE(page_->ProgressView()->isHidden());
  EXPECT_EQ(page_->ScanFileType(), zk::test::kAllCategories);
  EXPECT_EQ(page_->ScanDiskModel(), disk);
  EXPECT_EQ(fileNums_.back(), 0) << "the deep scan starts with none of the old files";
  EXPECT_TRUE(NSPreViewFileListManager::shareInstance()->AllSelectFileList().empty());
  ASSERT_TRUE(Pump([&] { return ends_ > endsBefore; }, 120));
  EXPECT_DOUBLE_EQ(page_->fProgress(), 100.0) << "the whole disk was read";
  std::set<uint64_t> deep;
  for (const auto& f : page_->ScanDataManager()->AllScanFileList())
    if (auto r = f->DeepScanFile()) deep.insert(r->Base());
  EXPECT_EQ(deep, planted) << "the deep scan finds the planted pictures, and only them";
  EXPECT_TRUE(button->isHidden()) << "a deep scan never offers itself again";
  EXPECT_TRUE(page_->ScanAnimationView()->isHidden()) << "found files take the animation's place";
  EXPECT_FALSE(page_->ScanAnimationView()->AnimationTime());
  EXPECT_EQ(AlertsShown().size(), 2u) << "no error sheet";
}

// ---------------------------------------------------------------------------
// A deep scan of a whole disk from the page finds every planted file, wherever
// its sector lies (a whole disk's scan block is 8 MiB).

TEST_F(ScanPage, ADeepScanOfAWholeDiskFindsEveryPlantedFile) {
  const uint64_t size = 24u << 20;
  std::vector<zk::test::Planted> planted;
  std::set<uint64_t> offsets;
  for (uint64_t i = 0; i < 40; ++i) {
    const uint64_t at = 4096 + i * ((size - (1u << 20)) / 40 / 512) * 512;  // every kind of sector, few on 8 MiB
    planted.push_back({i % 2 ? "png" : "jpg", at, i % 2 ? zk::test::MakePng(uint32_t(i), 900) : zk::test::MakeJpeg(uint32_t(i), 900)});
    offsets.insert(at);
  }
  ASSERT_TRUE(zk::test::WriteImage(Temp("whole.img"), size, planted));
  MapImage("disk7", Temp("whole.img"));
  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("DAMediaBSDName", zk::PlistValue::String("disk7"));
  d.set("DAMediaName", zk::PlistValue::String("WHOLE"));
  d.set("DAMediaSize", zk::PlistValue::Integer(int64_t(size)));
  d.set("DAMediaBlockSize", zk::PlistValue::Integer(512));
  auto disk = NSDiskModel::Create(d);
  ASSERT_EQ(disk->BlockSize(), 8388608) << "a whole disk scans in 8 MiB blocks";
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }, 120));
  std::set<uint64_t> found;
  for (const auto& f : page_->ScanDataManager()->AllScanFileList()) {
    auto r = f->DeepScanFile();
    ASSERT_TRUE(r);
    found.insert(r->Base() + r->Offset());
    EXPECT_EQ(r->ScanBlockSize(), 512) << "the record names the step that found it";
  }
  EXPECT_EQ(found, offsets);
  EXPECT_EQ(fileNums_.back(), int64_t(offsets.size()));
}

// ---------------------------------------------------------------------------
// The countdown.

TEST(ScanPageCountdown, TheTimeLeftFromTheTimeSpentAndTheProgress) {
  struct Case {
    int32_t seconds;
    double progress, maximum;
    std::array<std::string, 3> texts;
  };
  const Case cases[] = {
      {30, 25, 100, {"00", "01", "30"}},     // 30 / 25 x 75 = 90 seconds
      {3599, 50, 100, {"00", "59", "59"}},   // 3,599 seconds
      {3600, 50, 100, {"01", "00", "00"}},   // 3,600 seconds
      {360000, 50, 100, {"99", "99", "99"}}, // 100 hours
      {2000000000, 1e-9, 100, {"99", "99", "99"}},
      {10, 0, 0, {"00", "00", "00"}},        // no progress reported yet
      {10, 0, 100, {"00", "00", "00"}},
      {10, 100, 100, {"00", "00", "00"}},    // done
  };
  for (const auto& c : cases)
    EXPECT_EQ(NSScanFileView::CountdownTexts(c.seconds, c.progress, c.maximum), c.texts)
        << c.seconds << "s at " << c.progress << "/" << c.maximum;
}

// ---------------------------------------------------------------------------
// A deep scan slow enough to act on while it runs.

class SlowScanPage : public ScanPage {
 protected:
  void SetUp() override {
    // 2 MiB a second: the 48 MiB disk takes 24 s, so on a loaded machine the
    // scan is still running when the test pauses, clears or stops it.
    serviceArguments_ = {"--deep-read-limit", "2"};
    ScanPage::SetUp();
    // In simplified Chinese, so the pictures show the CJK texts.
    NSLanguage::shareInstance()->setLanguage(1);
    page_->UpdateLanguage();
  }
  // Large enough that a pause lands while part of the disk is still to be
  // read: a paused scan with nothing left to read ends.
  std::shared_ptr<NSDiskModel> SlowDisk() {
    const uint64_t size = 160u << 20;
    const std::vector<zk::test::Planted> planted = {{"jpg", 1048576 + 1536, zk::test::MakeJpeg(1, 300000)},
                                                    {"png", (16u << 20) - 4096, zk::test::MakePng(2, 120000)}};
    EXPECT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
    MapImage("disk5", Temp("raw.img"));
    auto disk = Disk("disk5", "msdos", "MS-DOS (FAT32)", "SLOW");
    disk->setDAMediaSize(size);
    return disk;
  }
  void StartSlowDeepScan(const std::shared_ptr<NSDiskModel>& disk) {
    page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, *disk->DAMediaSize());
    ASSERT_TRUE(Pump([&] { return page_->fProgress() > 0; })) << "no progress reported";
  }
};

TEST_F(SlowScanPage, PauseStopsTheCountdownAndIsRefusedToResumeDuringARecoveryAndStopEndsTheScan) {
  auto disk = SlowDisk();
  StartSlowDeepScan(disk);
  EXPECT_EQ(page_->PrgressText()->stringValue().rfind(
                LocalizedText("深度扫描进度：%.02f%@").substr(0, LocalizedText("深度扫描进度：%.02f%@").find('%')), 0),
            0u)
      << page_->PrgressText()->stringValue();
  ASSERT_TRUE(Pump([&] { return page_->ScanTimeSeconds() >= 1; }, 120));
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-during-deep-scan");

  // While the list is loading its busy message covers the page and takes
  // the clicks: the pause is clicked until the page takes it.
  ASSERT_TRUE(Pump(
      [&] {
        if (!page_->ScanDataManager()->isPause()) driver().Click(*page_->PauseScanBt());
        return page_->ScanDataManager()->isPause();
      }));
  EXPECT_EQ(page_->PauseImageName(), "StartScanBt");
  const int32_t paused = page_->ScanTimeSeconds();
  const std::string shown = page_->ScanTimeText()->stringValue();
  Pump([] { return false; }, 2.3);
  EXPECT_EQ(page_->ScanTimeSeconds(), paused);
  EXPECT_EQ(page_->ScanTimeText()->stringValue(), shown);

  // A recovery runs: resuming is refused, the scan stays paused.
  MapImage("disk6s1", Decompress("fat32", Temp("fs.img")));
  std::shared_ptr<NSFileData> source;
  {
    auto scan = NSScanDataManager::init();
    std::atomic<bool> ended{false};
    scan->setHandlerScanComplete([&](const std::optional<std::string>&) { ended = true; });
    scan->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType("disk6s1", "/Volumes/FIX/", "msdos", "MS-DOS (FAT32)",
                                                              zk::test::kAllCategories);
    ASSERT_TRUE(Pump([&] { return ended.load(); }));
    for (const auto& f : scan->AllScanFileList())
      if (f->FileName() == "Deleted Long Name Report.doc") source = f;
  }
  ASSERT_TRUE(source);
  // Enough files that the recovery is still busy when the stop comes, each
  // under a name of its own (copies of one name would run out of free names
  // and fail fast, ending the recovery early on a quick machine).
  NSScanDataManager::FileList many;
  for (int i = 0; i < 60000; ++i) {
    auto copy = NSFileData::CreateDelete(source->DeletedFile());
    copy->setScanMode(source->ScanMode());
    copy->setFilePath(source->FilePath());
    copy->setFileName(std::to_string(i) + " " + source->FileName());
    many.push_back(copy);
  }
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  recovery->RecoveryFile_Path_Disk_eType(many, DesktopFolder("Busy"), Disk("disk6s1", "msdos", "MS-DOS (FAT32)"), 2);
  recovery->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return recovery->CurrRecoveryFileData() != nullptr; }));
  zktest::AppKitDriver::SavePNG(driver().Grab(*recovery->window()), "recovery-window");
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  driver().Click(*page_->PauseScanBt());
  EXPECT_TRUE(Saw(LocalizedText("文件正在恢复中，不支持处理")));
  EXPECT_TRUE(page_->ScanDataManager()->isPause());
  EXPECT_EQ(page_->PauseImageName(), "StartScanBt");
  // So is a second recovery, with the same alert.
  NSPreViewFileListManager::shareInstance()->AddSelectFileList({source});
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  page_->RecoveryFile();
  EXPECT_EQ(AlertsShown().size(), 2u);
  // Stop: the window closes at once, without an end sheet, and the scan may
  // go on.
  driver().Click(*recovery->StopBt());
  EXPECT_FALSE(recovery->isRecovery());
  EXPECT_FALSE(recovery->SaveThread());
  EXPECT_FALSE(recovery->window()->isVisible());
  EXPECT_EQ(AlertsShown().size(), 2u) << "no end sheet after a stop";
  driver().Click(*page_->PauseScanBt());
  EXPECT_FALSE(page_->ScanDataManager()->isPause());
  EXPECT_EQ(page_->PauseImageName(), "PauseScanBt");

  // Stop: "取消" leaves the scan running, "停止" ends it.
  driver().AnswerAlert(NSAlertSecondButtonReturn);
  driver().Click(*page_->StopScanBt());
  driver().Process();
  EXPECT_EQ(ends_, 0);
  EXPECT_FALSE(page_->ProgressView()->isHidden());
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  driver().Click(*page_->StopScanBt());
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  EXPECT_TRUE(page_->ProgressView()->isHidden());
  EXPECT_FALSE(page_->ScanCountdownTimer());
  EXPECT_EQ(page_->NavView()->frame().origin.y, 0);
}

TEST_F(SlowScanPage, ADroppedDriversLateReportsNeverReachTheNextScan) {
  auto disk = SlowDisk();
  StartSlowDeepScan(disk);
  page_->ClearData();
  const int endsAfterClear = ends_;
  EXPECT_EQ(endsAfterClear, 1) << "clearing ends the page's scan at once";
  EXPECT_EQ(fileNums_.back(), 0);
  // The next scan starts before the dropped driver's end arrives.
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, *disk->DAMediaSize());
  Pump([] { return false; }, 1.5);
  EXPECT_EQ(ends_, endsAfterClear);
  EXPECT_FALSE(page_->ProgressView()->isHidden());
  EXPECT_TRUE(page_->ScanCountdownTimer());
  EXPECT_FALSE(page_->ScanDataManager()->isComplete());
}

// ---------------------------------------------------------------------------
// The toolbar on real results: search, filter, and the two switches.

TEST_F(ScanPage, SearchAndFilterNarrowTheShownListAndClearingThemShowsEverythingAgain) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  page_->DeleteScanFile_ScanFileType(Disk(bsd, "msdos", "MS-DOS (FAT32)"), zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  auto lists = NSPreViewFileListManager::shareInstance();
  const auto root = page_->ScanDataManager()->TypeList();
  ASSERT_FALSE(root.empty());
  lists->SetSelectTypeNode(root[0]);
  const auto all = lists->FilterPreViewFileList();
  ASSERT_EQ(all.size(), page_->ScanDataManager()->AllScanFileList().size());

  driver().Type(*page_->SearchInput(), "txt");
  driver().Key(*page_->SearchInput(), Qt::Key_Return);
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(page_->SearchStr(), "txt");
  EXPECT_FALSE(page_->CloseSearchBt()->isHidden());
  const auto found = lists->FilterPreViewFileList();
  EXPECT_FALSE(found.empty());
  EXPECT_LT(found.size(), all.size());
  for (const auto& f : found)
    EXPECT_TRUE(f->FileName().find("txt") != std::string::npos || f->FilePath().find("txt") != std::string::npos)
        << f->FileName();
  driver().Click(*page_->CloseSearchBt());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_TRUE(page_->CloseSearchBt()->isHidden());
  EXPECT_EQ(lists->FilterPreViewFileList().size(), all.size());

  // Filter: files from 1 MB to 100 MB (none in the fixture), then reset.
  driver().Click(*page_->FilterBt());
  auto dialog = NSFilterWindow::shareInstance();
  ASSERT_TRUE(dialog->window()->isVisible());
  driver().Click(*dialog->SizeButtons()[2]);
  driver().Click(*dialog->OKFilterBt());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(page_->FilterImageName(), "FilterSelectBt");
  EXPECT_EQ(lists->eFilterSize(), 3);
  EXPECT_TRUE(lists->FilterPreViewFileList().empty());
  driver().Click(*page_->FilterBt());
  EXPECT_TRUE(NSFilterWindow::IsChosen(*dialog->SizeButtons()[2])) << "the dialog opens on the kinds in force";
  driver().Click(*dialog->RetFilterBt());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(page_->FilterImageName(), "FilterBt");
  EXPECT_EQ(lists->FilterPreViewFileList().size(), all.size());
  NSFilterWindow::resetSharedInstance();

  // The switches only restyle and remember the mode.
  EXPECT_EQ(page_->ListMode(), 0);
  EXPECT_EQ(page_->PreViewMode(), 1);
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-toolbar");
}

// ---------------------------------------------------------------------------
// The list and the trees on real results.

TEST(ScanPageSort, AHeaderClickedTwiceReversesAndAnotherStartsAscending) {
  struct Case {
    const char* column;
    int64_t current, next;
  };
  const Case cases[] = {{"FileName", 0, 1},       {"FileName", 1, 2},       {"FileName", 2, 1},
                        {"FileSize", 2, 3},       {"FileSize", 3, 4},       {"FilePath", 4, 7},
                        {"FileModifyTime", 9, 10}, {"FileModifyTime", 1, 9}, {"Other", 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(NSScanFileView::NextSort(c.column, c.current), c.next) << c.column << " after " << c.current;
}

TEST_F(ScanPage, ListTicksHeaderTickSortingAndPreviewRequestsFollowTheShownList) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  page_->DeleteScanFile_ScanFileType(Disk(bsd, "msdos", "MS-DOS (FAT32)"), zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  auto list = page_->FileListPreView();
  auto table = list->FileListTableView();
  const int64_t n = int64_t(page_->ScanDataManager()->AllScanFileList().size());
  ASSERT_TRUE(Pump([&] { return table->numberOfRows() == n; }, 120));
  auto lists = NSPreViewFileListManager::shareInstance();
  auto tick = [&](NSInteger row) {
    auto cell = std::dynamic_pointer_cast<NSFileSelectTableCellView>(table->viewAtColumn_row_makeIfNecessary(0, row, true));
    ASSERT_TRUE(cell);
    driver().Click(*cell->SelectBt());
    driver().Process();
  };
  // One row: some ticked, the header shows the mixed image; the type tree's
  // root shows mixed too.
  tick(0);
  EXPECT_EQ(lists->AllSelectFileList().size(), 1u);
  EXPECT_EQ(list->SelectCell()->SelectImageName(), "Check");
  EXPECT_TRUE(NSImage::imageNamed("Check")) << "the header's mixed tick has no image";
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-list-some-ticked");
  auto rootCell = std::dynamic_pointer_cast<NSFileTreeCell>(
      page_->TypeListTreeView()->OutlineView()->viewAtColumn_row_makeIfNecessary(0, 0, true));
  ASSERT_TRUE(rootCell);
  EXPECT_EQ(rootCell->SelectBt()->state(), NSControlStateValueMixed);
  // The header: from some, all; from all, none.
  list->tableView_didClickTableColumn(table.get(), table->tableColumns()[0].get());
  EXPECT_EQ(int64_t(lists->AllSelectFileList().size()), n);
  EXPECT_EQ(list->SelectCell()->SelectImageName(), "Check_YES");
  list->tableView_didClickTableColumn(table.get(), table->tableColumns()[0].get());
  EXPECT_TRUE(lists->AllSelectFileList().empty());
  EXPECT_EQ(list->SelectCell()->SelectImageName(), "Check_NO");
  // Untick what was ticked: the row's box goes back to off.
  tick(1);
  tick(1);
  EXPECT_TRUE(lists->AllSelectFileList().empty());

  // Sorting by size, twice: ascending, then descending.
  auto sizeColumn = table->tableColumnWithIdentifier("FileSize");
  list->tableView_didClickTableColumn(table.get(), sizeColumn.get());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(lists->eSort(), 3);
  auto shown = lists->FilterPreViewFileList();
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return a->FileSize() < b->FileSize();
  }));
  list->tableView_didClickTableColumn(table.get(), sizeColumn.get());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(lists->eSort(), 4);
  shown = lists->FilterPreViewFileList();
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return a->FileSize() > b->FileSize();
  }));
  // The name cell of each row shows the file now in that place.
  for (NSInteger row = 0; row < table->numberOfRows(); ++row) {
    auto cell = std::dynamic_pointer_cast<NSFileTextTableCellView>(table->viewAtColumn_row_makeIfNecessary(1, row, true));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->Label()->stringValue(), shown[size_t(row)]->FileName());
  }

  // A double click on a row asks for the preview of that row's file; with
  // no row selected, nothing is asked.
  std::vector<std::shared_ptr<NSFileData>> previews;
  list->handlerPreView = [&](const std::shared_ptr<NSFileData>& f) { previews.push_back(f); };
  table->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(2), false);
  list->FileSelectEvent(nullptr);
  table->deselectAll(nullptr);
  list->FileSelectEvent(nullptr);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0], shown[2]);
  auto button = std::dynamic_pointer_cast<NSFilePreViewTableCellView>(table->viewAtColumn_row_makeIfNecessary(5, 3, true));
  ASSERT_TRUE(button);
  driver().Click(*button->PreviewBt());
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[1], shown[3]);

  // The path tree: selecting its top node shows that folder's files.
  driver().Click(*page_->PathBt());
  EXPECT_FALSE(page_->PathListTreeView()->isHidden());
  EXPECT_TRUE(page_->TypeListTreeView()->isHidden());
  auto paths = page_->PathListTreeView();
  paths->OutlineView()->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(0), false);
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(lists->SelectPathNode(), paths->SelectNode());
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-path-tree");
  const auto folderFiles = lists->FilterPreViewFileList();

  // Switching to the time tree shows the files of the node it highlights
  // at once, not the folder's any more.
  driver().Click(*page_->TimeBt());
  page_->WaitForListPasses();
  driver().Process();
  auto times = page_->TimeListTreeView();
  ASSERT_TRUE(times->SelectNode());
  EXPECT_EQ(times->OutlineView()->selectedRow(), 0);
  EXPECT_EQ(lists->SelectTimeNode(), times->SelectNode());
  // And back: the path tree's folder again.
  driver().Click(*page_->PathBt());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(lists->FilterPreViewFileList(), folderFiles);
}

TEST_F(ScanPage, ADoubleClickOpensThePreviewTheExtensionChoosesOneAtATime) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  page_->DeleteScanFile_ScanFileType(Disk(bsd, "msdos", "MS-DOS (FAT32)"), zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  auto table = page_->FileListPreView()->FileListTableView();
  ASSERT_TRUE(Pump([&] { return table->numberOfRows() > 1; }, 120));
  const auto shown = NSPreViewFileListManager::shareInstance()->FilterPreViewFileList();
  table->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(0), false);
  page_->FileListPreView()->FileSelectEvent(nullptr);
  driver().Process();
  auto first = std::dynamic_pointer_cast<NSPreViewWindow>(page_->OpenPreview());
  ASSERT_TRUE(first) << "a file of no previewable kind opens the generic window";
  EXPECT_EQ(first->PreviewFile(), shown[0]);
  // The next preview closes the first and empties the scratch folder.
  const std::string scratch = NSTools::PreviewCachePath();
  ASSERT_FALSE(scratch.empty());
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(scratch + "/x"));
  page_->PreviewEvent(shown[1]);
  driver().Process();
  EXPECT_FALSE(first->window()->isVisible());
  EXPECT_NE(page_->OpenPreview(), first);
  EXPECT_FALSE(fs::exists(scratch + "/x"));
  page_->ClosePreView();
  EXPECT_FALSE(page_->OpenPreview());

  // A text and an archive open the document window, which shows the text
  // the grid stored at once; closing it goes through the page.
  for (const char* name : {"Crème brûlée.TXT", "photos.zip"}) {
    SCOPED_TRACE(name);
    auto file = NSFileData::CreateDelete(std::make_shared<NSDeletedFileModel>());
    file->setFileName(name);
    file->setPreviewText(std::string("text of ") + name);
    page_->PreviewEvent(file);
    driver().Process();
    auto document = page_->PreViewDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ(page_->OpenPreview(), document);
    EXPECT_TRUE(document->window()->isVisible());
    EXPECT_EQ(document->DocumentText->string(), std::string("text of ") + name);
    EXPECT_TRUE(document->LoadingText->isHidden());
  }
  zktest::AppKitDriver::SavePNG(driver().Grab(*page_->PreViewDocument()->window()), "preview-document-zip");
  page_->PreViewDocument()->window()->standardWindowButton(NSWindowCloseButton)->performClick(nullptr);
  driver().Process();
  EXPECT_FALSE(page_->PreViewDocument());
  EXPECT_FALSE(page_->OpenPreview());
}

TEST_F(ScanPage, TheGridLoadsFiveThumbnailsATickForTheCellsShownAndADoubleClickPreviews) {
  // Real pictures, so the service can make their thumbnails.
  std::vector<zk::test::Planted> planted;
  for (uint32_t i = 0; i < 7; ++i) {
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(int(i) * 50, 200, 230));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, i % 2 == 0 ? "JPG" : "PNG");
    planted.push_back({i % 2 == 0 ? "jpg" : "png", (2u + i) << 20,
                       std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const uint64_t size = 48u << 20;
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage("disk5", Temp("raw.img"));
  auto disk = Disk("disk5", "msdos", "MS-DOS (FAT32)", "PHOTOS");
  disk->setDAMediaSize(size);
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  ASSERT_NO_FATAL_FAILURE(LastPollIn());
  ASSERT_EQ(page_->ScanDataManager()->AllScanFileList().size(), planted.size());
  ASSERT_TRUE(Pump([&] { return NSPreViewFileListManager::shareInstance()->FilterPreViewFileList().size() == planted.size(); }, 120));

  // The timer loads nothing while thumbnails are off: the ticks below are
  // the test's own.
  Configuration::shareInstance()->setIsShowThumbnail(false);
  driver().Click(*page_->PreViewModeBt());
  auto grid = page_->FileThumbPreView();
  EXPECT_FALSE(grid->isHidden());
  EXPECT_TRUE(page_->FileListPreView()->isHidden());
  driver().Process();
  grid->RefreshData();
  driver().Process();
  ASSERT_EQ(grid->CellViewArr().size(), planted.size()) << "one cell per shown file";
  ASSERT_EQ(grid->LoadQueue().size(), planted.size());
  auto thumbnails = grid->Thumbnails();
  auto loading = [&] {
    size_t n = 0;
    for (const auto& c : grid->CellViewArr()) n += thumbnails->isLoading(c->FileData());
    return n;
  };
  grid->LoadThumbImageTimeEvent();
  EXPECT_EQ(grid->LoadQueue().size(), planted.size()) << "thumbnails off: the queue waits";
  Configuration::shareInstance()->setIsShowThumbnail(true);
  // A tick after a scroll does nothing, and so does the next one.
  grid->RollCollectionViewDidChangeNotification();
  grid->LoadThumbImageTimeEvent();
  grid->LoadThumbImageTimeEvent();
  EXPECT_EQ(loading(), 0u);
  EXPECT_EQ(grid->LoadQueue().size(), planted.size());
  grid->LoadThumbImageTimeEvent();
  EXPECT_EQ(loading(), 5u);
  EXPECT_EQ(grid->LoadQueue().size(), 2u);
  grid->LoadThumbImageTimeEvent();
  EXPECT_EQ(loading(), 7u);
  EXPECT_TRUE(grid->LoadQueue().empty());
  ASSERT_TRUE(Pump([&] {
    for (const auto& c : grid->CellViewArr())
      if (thumbnails->isLoading(c->FileData()) || !c->ThumbImageView()->image()) return false;
    return true;
  })) << "every cell shows its thumbnail";
  for (const auto& c : grid->CellViewArr()) EXPECT_FALSE(c->FileData()->isDamaged()) << c->FileData()->FileName();
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "scan-page-grid");

  // Two clicks on a thumbnail 600 ms apart are two single clicks; 400 ms
  // apart they open the preview.
  double now = 1e12;
  NSFileThumbPreViewCell::Now() = [&now] { return now; };
  auto cell = grid->CellViewArr()[0];
  cell->PreViewBtEvent();
  now += 600;
  cell->PreViewBtEvent();
  EXPECT_FALSE(page_->OpenPreview());
  now += 400;
  cell->PreViewBtEvent();
  driver().Process();
  auto preview = std::dynamic_pointer_cast<NSPreViewImage>(page_->OpenPreview());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->PreviewFile(), cell->FileData());
  page_->ClosePreView();
  NSFileThumbPreViewCell::Now() = [] {
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count()) / 1000.0;
  };
}

// Two found files of the same name: each thumbnail goes to the cell that
// shows the very file it was asked for, also when the grid reused the cell
// for the other file while the request was open.
TEST_F(ScanPage, AThumbnailGoesToTheFileItWasAskedForNotToAnotherOfTheSameName) {
  std::vector<zk::test::Planted> planted;
  for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    planted.push_back({"jpg", (2u + uint64_t(planted.size())) << 20, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const uint64_t size = 16u << 20;
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage("disk5", Temp("raw.img"));
  auto disk = Disk("disk5", "msdos", "MS-DOS (FAT32)", "PHOTOS");
  disk->setDAMediaSize(size);
  Configuration::shareInstance()->setIsShowThumbnail(false);
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  ASSERT_TRUE(Pump([&] { return ScanEnded(); }));
  auto lists = NSPreViewFileListManager::shareInstance();
  ASSERT_TRUE(Pump([&] { return lists->FilterPreViewFileList().size() == planted.size(); }, 120));
  // The red picture and the blue one, by where they lie; both are named alike.
  std::map<const NSFileData*, char> colourOf;
  for (const auto& f : lists->FilterPreViewFileList()) {
    f->setFileName("same.jpg");
    colourOf[f.get()] = f->DeepScanFile()->Base() == planted[0].offset ? 'r' : 'b';
  }
  ASSERT_EQ(colourOf.size(), 2u);
  driver().Click(*page_->PreViewModeBt());
  auto grid = page_->FileThumbPreView();
  grid->RefreshData();
  driver().Process();
  std::map<NSFileThumbPreViewCell*, std::shared_ptr<NSFileData>> asked;
  for (const auto& c : grid->CellViewArr()) asked[c.get()] = c->FileData();
  ASSERT_EQ(asked.size(), 2u);

  // Both requests leave; before their answers are taken on the main thread
  // the grid reloads and each cell now shows the other file.
  Configuration::shareInstance()->setIsShowThumbnail(true);
  grid->LoadThumbImageTimeEvent();
  auto thumbnails = grid->Thumbnails();
  for (const auto& [cell, file] : asked) ASSERT_TRUE(thumbnails->isLoading(file));
  grid->RefreshData();
  for (const auto& [cell, file] : asked) ASSERT_NE(cell->FileData(), file) << "the grid reused each cell for the other file";

  ASSERT_TRUE(Pump([&] {
    for (const auto& [cell, file] : asked)
      if (thumbnails->isLoading(file)) return false;
    return true;
  }));
  driver().Process();
  for (const auto& [cell, file] : asked) {
    auto image = cell->ThumbImageView()->image();
    ASSERT_TRUE(image);
    const QImage pixels = image->qimage();
    ASSERT_FALSE(pixels.isNull());
    const QColor centre = pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
    const char shown = centre.red() > 150 && centre.blue() < 100 ? 'r' : centre.blue() > 150 && centre.red() < 100 ? 'b' : '?';
    EXPECT_EQ(shown, colourOf[cell->FileData().get()]) << "a cell shows the thumbnail of the file it shows now";
  }
}

}  // namespace
