// The recovery progress window: found files of real scans come back byte
// for byte in each folder layout; names from the medium stay inside the
// destination and never replace a file; a volume without a recoverer fails
// its files at once and the end sheet says so; a destination that fills up
// leaves no partial file and the sheet counts the files it failed; stop
// closes the window, ends the loop, and the next recovery keeps its own
// counts; an ended recovery runs until its sheet is answered.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/NSLanguage.h"
#include "platform/foundation/UserDefaults.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/RecoveryWording.h"
#include "scan/NSFileData.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "ui/browser/NSRecvoeryFileWindow.h"

namespace {

namespace fs = std::filesystem;
using zk::test::ScanFixture;

std::vector<std::string> RegularFilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().string());
  return out;
}

// Temporary files of unfinished copies below a folder.
std::vector<std::string> LeftOvers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(zk::recovery::RecoveryTarget::kPartialPrefix, 0) == 0)
      out.push_back(e.path().string());
  return out;
}

bool Inside(const std::string& path, const std::string& dir) {
  const std::string p = fs::weakly_canonical(path).string();
  return p.rfind(fs::weakly_canonical(dir).string() + "/", 0) == 0;
}

class RecoveryWindow : public zk::test::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSRecvoeryFileWindow::resetSharedInstance();
    opened_.clear();
    NSRecvoeryFileWindow::OpenFolder() = [this](const std::string& folder) { opened_.push_back(folder); };
  }
  void TearDown() override {
    NSRecvoeryFileWindow::resetSharedInstance();
    BrowserFixture::TearDown();
  }

  // Starts a recovery, answers the end sheet with the response and waits
  // until the window has closed.
  std::shared_ptr<NSRecvoeryFileWindow> RecoverAll(const NSScanDataManager::FileList& files, const std::string& dest,
                                                   const std::shared_ptr<NSDiskModel>& disk, int64_t layout,
                                                   NSModalResponse answer = NSAlertFirstButtonReturn) {
    auto w = NSRecvoeryFileWindow::shareInstance();
    driver().AnswerAlert(answer);
    w->RecoveryFile_Path_Disk_eType(files, dest, disk, layout);
    w->Show(nullptr);
    EXPECT_TRUE(w->isRecovery());
    EXPECT_TRUE(Pump([&] { return !w->SaveThread() && !w->window()->isVisible(); }, 120)) << "the recovery did not end";
    EXPECT_FALSE(w->isRecovery());
    EXPECT_FALSE(w->window()->isVisible());
    return w;
  }

  std::vector<std::string> opened_;
};

struct RoadCase {
  ScanFixture fixture;
  int64_t layout;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.fixture.image << " layout " << c.layout; }

class RecoveryWindowRoad : public RecoveryWindow, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(RecoveryWindowRoad, EveryFoundFileComesBackByteForByteAndTheEndSheetOpensTheFolder) {
  const RoadCase& c = GetParam();
  const std::string bsd = "disk8s1";
  const auto files = ScanFixtureImage(c.fixture, bsd);
  ASSERT_FALSE(files.empty());
  const std::string dest = Temp("Out");
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);

  auto w = RecoverAll(files, dest, Disk(bsd, c.fixture.kind, c.fixture.type), c.layout);
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), static_cast<int64_t>(files.size()));
  EXPECT_EQ(RegularFilesBelow(dest).size(), files.size());
  std::set<std::string> seen;
  for (const auto& f : files) {
    const std::string target = zk::test::FirstTarget(c.layout, dest, *f);
    if (!seen.insert(target).second) continue;  // a later twin has a numbered name
    const auto got = zk::test::ReadFile(target);
    ASSERT_EQ(got.size(), f->FileSize()) << target;
    if (auto want = zk::test::Expected(c.fixture, f->FileName(), got.size())) EXPECT_TRUE(got == *want) << target;
  }
  // The end sheet named the folder (and, apart, the files the scan's
  // estimate says may be damaged); "打开" opened it and closed the window.
  int64_t damaged = 0;
  for (const auto& f : files)
    if (f->DeletedFile() && f->DeletedFile()->PerRecoverSuccess() < 99) ++damaged;
  EXPECT_EQ(w->Counts().damaged, damaged);
  const auto n = int64_t(files.size());
  ASSERT_FALSE(driver().Shown().empty());
  if (damaged == 0) {
    EXPECT_EQ(driver().Shown().back(), "alert:|" + LocalizedFormat("SavePathTitle", dest));
  } else {
    const std::string head = "alert:|" + LocalizedFormat("SavePathTitle", dest) + "\n\n" +
                             zk::recovery::LocalizedPluralFormat("RecoveryFilesDamaged", damaged, damaged);
    EXPECT_EQ(driver().Shown().back().substr(0, head.size()), head);
  }
  EXPECT_EQ(opened_, std::vector<std::string>{dest});
  // The lines are those set as the last file started: the count of the
  // files saved before it, and its name.
  EXPECT_EQ(w->RecoverNumText()->stringValue(), LocalizedFormat("RecoveredCount", n - 1, n));
  EXPECT_EQ(w->RecoverFileNameText()->stringValue(), LocalizedFormat("InRecovering", n, n, files.back()->FileName()));
  EXPECT_TRUE(LeftOvers(dest).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RecoveryWindowRoad,
    ::testing::Values(RoadCase{{"fat32", "msdos", "MS-DOS (FAT32)", false}, 0},
                      RoadCase{{"exfat-4k", "exfat", "ExFAT", false}, 0},
                      RoadCase{{"ntfs/ntfs_s512_c4096", "ntfs", "Windows_NTFS", true}, 0},
                      RoadCase{{"fat32", "msdos", "MS-DOS (FAT32)", false}, 1},
                      RoadCase{{"exfat-4k", "exfat", "ExFAT", false}, 2}));

// One real found file of the FAT32 fixture, for the naming cases.
class RecoveryWindowNames : public RecoveryWindow {
 protected:
  void SetUp() override {
    RecoveryWindow::SetUp();
    files_ = ScanFixtureImage({"fat32", "msdos", "MS-DOS (FAT32)", false}, bsd_);
    // A deleted file whose clusters nothing took.
    for (const auto& f : files_)
      if (f->FileName() == "Deleted Long Name Report.doc") photo_ = f;
    ASSERT_TRUE(photo_);
  }
  // The same found file under another name and folder, as a damaged or
  // hostile medium could report it.
  std::shared_ptr<NSFileData> Renamed(const std::string& name, const std::string& path) const {
    auto f = NSFileData::CreateDelete(photo_->DeletedFile());
    f->setFileName(name);
    f->setFilePath(path);
    return f;
  }
  const std::string bsd_ = "disk8s2";
  NSScanDataManager::FileList files_;
  std::shared_ptr<NSFileData> photo_;
};

TEST_F(RecoveryWindowNames, NamesFromTheMediumStayInsideTheDestinationAndNeverReplaceAFile) {
  const std::string dest = Temp("Out");
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  // A file already in the destination, where the first copy would go.
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest + "/DCIM"));
  { std::ofstream(dest + "/DCIM/a.jpg") << "keep"; }
  const NSScanDataManager::FileList hostile = {
      Renamed("a.jpg", "/DCIM/"),           Renamed("a.jpg", "/DCIM/"),       Renamed("../../escaped.jpg", "/"),
      Renamed("..", "/../../../tmp/"),      Renamed("", "/./x/"),             Renamed("b.jpg", "/DCIM/.thumbs/"),
      Renamed("c/../../d.jpg", "//a//b/"),
  };
  for (int64_t layout : {0, 1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::string out = dest + "/L" + std::to_string(layout);
    ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(out));
    if (layout == 0) {
      ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(out + "/DCIM"));
      std::ofstream(out + "/DCIM/a.jpg") << "keep";
    }
    auto w = RecoverAll(hostile, out, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), layout);
    EXPECT_EQ(w->lSaveSuccessfulFileNum(), static_cast<int64_t>(hostile.size()));
    const auto written = RegularFilesBelow(out);
    EXPECT_EQ(written.size(), hostile.size() + (layout == 0 ? 1 : 0));
    for (const auto& p : written) {
      EXPECT_TRUE(Inside(p, out)) << p;
      if (p.size() >= 10 && p.substr(p.size() - 10) == "DCIM/a.jpg") {
        EXPECT_EQ(zk::test::ReadFile(p).size(), 4u) << "the file already there was replaced";
      } else {
        EXPECT_EQ(zk::test::ReadFile(p).size(), photo_->FileSize()) << p;
      }
    }
    if (layout == 0) {
      EXPECT_TRUE(fs::exists(out + "/DCIM/a(1).jpg"));
      EXPECT_TRUE(fs::exists(out + "/DCIM/a(2).jpg"));
      EXPECT_TRUE(fs::exists(out + "/DCIM/\xC2\xB7thumbs/b.jpg"));
    }
  }
  EXPECT_FALSE(fs::exists(Temp("escaped.jpg")));
  EXPECT_FALSE(fs::exists(fs::path(Temp("")).parent_path().parent_path() / "escaped.jpg"));
}

TEST(RecoveryWindowFreeName, NumbersTheNameWithItsLowerCasedSuffix) {
  zk::test::TempDir dir;
  const std::string d = dir.path();
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  };
  const std::string longName = std::string(251, 'a') + ".JPG";  // 255 bytes: a number must cut it
  const std::vector<Case> cases = {
      {"IMG.JPG", {}, "IMG.JPG"},
      {"IMG.JPG", {"IMG.JPG"}, "IMG(1).jpg"},
      {"IMG.JPG", {"IMG.JPG", "IMG(1).jpg"}, "IMG(2).jpg"},
      {"README", {"README"}, "(1)readme"},
      {"照片.PNG", {"照片.PNG"}, "照片(1).png"},
      {"dir", {"dir/"}, "(1)dir"},  // a folder occupies the name too
      {longName, {longName}, std::string(244, 'a') + "(1).jpg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    const std::string folder = d + "/" + std::to_string(n++);
    ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(folder));
    for (const auto& t : c.taken) {
      if (t.back() == '/')
        fs::create_directory(folder + "/" + t.substr(0, t.size() - 1));
      else
        std::ofstream(folder + "/" + t) << "x";
    }
    EXPECT_EQ(NSRecvoeryFileWindow::CreatSaveFilePath_fileName(folder, c.name), folder + "/" + c.want);
  }
}

TEST_F(RecoveryWindowNames, AVolumeWithoutARecovererFailsEachFileAndTheSheetSaysSo) {
  const std::string dest = Temp("Out");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest));
  const NSScanDataManager::FileList two = {Renamed("a.jpg", "/"), Renamed("b.jpg", "/")};
  auto w = RecoverAll(two, dest, Disk(bsd_, "hfs", "Mac OS Extended"), 2, NSAlertSecondButtonReturn);
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), 0);
  EXPECT_EQ(w->Counts().unreadable, 2);
  EXPECT_TRUE(RegularFilesBelow(dest).empty());
  EXPECT_TRUE(opened_.empty()) << "取消 only closes the window";
  ASSERT_FALSE(driver().Shown().empty());
  const std::string reason = LocalizedText("RecoveryFailUnreadable");
  EXPECT_EQ(driver().Shown().back(),
            "alert:|" + LocalizedFormat("SavePathTitle", dest) + "\n\n" +
                zk::recovery::LocalizedPluralFormat("RecoveryFilesFailed", 2, int64_t{2}) + "\n\u2022 " +
                LocalizedFormat("RecoveryFailedFile", std::string("a.jpg"), reason) + "\n\u2022 " +
                LocalizedFormat("RecoveryFailedFile", std::string("b.jpg"), reason));
  EXPECT_EQ(w->RecoverNumText()->stringValue(), LocalizedFormat("RecoveredCount", int64_t{0}, int64_t{2}));
}

// A deleted FAT short name starts with "_". In a right-to-left interface the
// name sits in its own isolate in the file line, as it does in the end sheet;
// without one the underscore is drawn at the name's other end.
TEST_F(RecoveryWindowNames, InARightToLeftInterfaceTheFileLineKeepsTheNameWhole) {
  NSLanguage::shareInstance()->setLanguage(7);
  ASSERT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("AppLanguage").value_or(""), "ar");
  const std::string dest = Temp("Out");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest));
  auto w = RecoverAll({Renamed("_rchive.bin", "/")}, dest, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2,
                      NSAlertSecondButtonReturn);
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), 1);
  EXPECT_EQ(w->RecoverFileNameText()->stringValue(),
            LocalizedFormat("InRecovering", int64_t{1}, int64_t{1}, std::string("\u2068_rchive.bin\u2069")));
}

TEST_F(RecoveryWindowNames, ADestinationThatFillsUpLeavesNoPartialFileAndTheSheetCountsTheFailures) {
  // A small tmpfs seen by this process only, with room for a few copies.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  const std::string small = Temp("Small");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(small));
  const uint64_t room = std::max<uint64_t>(4096, (photo_->FileSize() * 3 + 4095) / 4096 * 4096);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  NSScanDataManager::FileList many;
  for (int i = 0; i < 12; ++i) many.push_back(Renamed("report.doc", "/"));
  auto w = RecoverAll(many, small, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2, NSAlertSecondButtonReturn);
  const auto counts = w->Counts();
  const auto written = RegularFilesBelow(small);
  EXPECT_GE(counts.saved, 1);
  EXPECT_GE(counts.diskFull, 1);
  EXPECT_EQ(counts.saved + counts.diskFull, int64_t(many.size()));
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), counts.saved);
  // Every file there is whole; nothing partial is left, under any name.
  EXPECT_EQ(int64_t(written.size()), counts.saved);
  for (const auto& p : written) EXPECT_EQ(zk::test::ReadFile(p).size(), photo_->FileSize()) << p;
  EXPECT_TRUE(LeftOvers(small).empty());
  ASSERT_FALSE(driver().Shown().empty());
  const std::string head =
      "alert:|" + LocalizedFormat("SavePathTitle", small) + "\n\n" +
      zk::recovery::LocalizedPluralFormat("RecoveryFilesFailed", counts.diskFull, counts.diskFull) + "\n\u2022 " +
      LocalizedFormat("RecoveryFailedFile", std::string("report.doc"), LocalizedText("RecoveryFailDiskFull"));
  EXPECT_EQ(driver().Shown().back().substr(0, head.size()), head);
  ::umount(small.c_str());
}

TEST_F(RecoveryWindowNames, AnEndedRecoveryRunsUntilItsSheetIsAnswered) {
  const std::string dest = Temp("Out");
  const std::string dest2 = Temp("Out2");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest));
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest2));
  auto w = NSRecvoeryFileWindow::shareInstance();
  // While the end sheet is up the recovery still runs: a start then does
  // nothing; once the sheet is answered the window closes and the next
  // recovery starts.
  bool sheetSeen = false;
  driver().AnswerAlert([&](NSAlert&) {
    sheetSeen = true;
    EXPECT_TRUE(w->window()->hasAttachedSheet());
    EXPECT_TRUE(w->isRecovery()) << "the recovery runs until its sheet is answered";
    EXPECT_TRUE(w->SaveThread());
    EXPECT_EQ(w->RecoverNumText()->stringValue(), LocalizedFormat("RecoveredCount", int64_t{1}, int64_t{2}));
    EXPECT_EQ(w->RecoverFileNameText()->stringValue(),
              LocalizedFormat("InRecovering", int64_t{2}, int64_t{2}, std::string("b.jpg")));
    w->RecoveryFile_Path_Disk_eType({Renamed("c.jpg", "/")}, dest2, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
    EXPECT_EQ(w->SavePath(), dest) << "a start while the sheet is up does nothing";
    return NSAlertSecondButtonReturn;
  });
  w->RecoveryFile_Path_Disk_eType({Renamed("a.jpg", "/"), Renamed("b.jpg", "/")}, dest,
                                  Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
  w->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return sheetSeen && !w->SaveThread() && !w->window()->isVisible(); }));
  EXPECT_FALSE(w->isRecovery());
  EXPECT_EQ(RegularFilesBelow(dest).size(), 2u);
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), 2);
  EXPECT_TRUE(RegularFilesBelow(dest2).empty());
  // Now the next one starts, with its own counts.
  auto next = RecoverAll({Renamed("c.jpg", "/")}, dest2, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
  EXPECT_EQ(next->lSaveSuccessfulFileNum(), 1);
  EXPECT_EQ(RegularFilesBelow(dest2).size(), 1u);
  EXPECT_EQ(opened_, std::vector<std::string>{dest2});
}

TEST_F(RecoveryWindowNames, StopEndsTheLoopAndTheNextRecoveryKeepsItsOwnCounts) {
  const std::string dest = Temp("Out");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest));
  NSScanDataManager::FileList many;
  for (int i = 0; i < 50000; ++i) many.push_back(Renamed("p.jpg", "/"));
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType(many, dest, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
  w->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return w->CurrRecoveryFileData() != nullptr; }));
  driver().Click(*w->StopBt());
  EXPECT_FALSE(w->isRecovery()) << "a stopped recovery answers NO at once";
  EXPECT_FALSE(w->window()->isVisible()) << "the window closes at once";

  // A new recovery right away waits for the old file in progress and counts
  // only its own files.
  const std::string dest2 = Temp("Out2");
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(dest2));
  const NSScanDataManager::FileList one = {Renamed("q.jpg", "/")};
  driver().AnswerAlert(NSAlertSecondButtonReturn);
  w->RecoveryFile_Path_Disk_eType(one, dest2, Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
  w->Show(nullptr);
  EXPECT_TRUE(Pump([&] { return !w->SaveThread(); }));
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), 1);
  EXPECT_EQ(RegularFilesBelow(dest2).size(), 1u);
  // The files written before the stop are whole; the ones being written
  // were removed; the rest were left alone.
  const size_t firstRun = RegularFilesBelow(dest).size();
  EXPECT_LT(firstRun, many.size()) << "the stopped loop went on";
  for (const auto& p : RegularFilesBelow(dest)) EXPECT_EQ(zk::test::ReadFile(p).size(), photo_->FileSize()) << p;
  EXPECT_TRUE(LeftOvers(dest).empty());
  // One sheet only: the second recovery's end (the window follows it, not
  // the stopped one).
  size_t sheets = 0;
  for (const auto& s : driver().Shown()) sheets += s.rfind("alert:", 0) == 0;
  EXPECT_EQ(sheets, 1u);
}

TEST_F(RecoveryWindowNames, AnEmptyListChangesNothing) {
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType({}, Temp("Out"), Disk(bsd_, "msdos", "MS-DOS (FAT32)"), 2);
  EXPECT_FALSE(w->SaveThread());
  EXPECT_FALSE(w->isRecovery());
  EXPECT_FALSE(w->isWindowLoaded());
}

}  // namespace
