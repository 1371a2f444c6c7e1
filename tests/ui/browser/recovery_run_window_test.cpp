// The recovery window's save loop on volumes the real tools made: a 16 MiB
// deleted file among fourteen small ones (one file at a time: the count
// line and the file line are set as each file starts, the bar is that
// file's; Stop in the middle of the large file closes the window at once,
// removes the partial file, starts no other file and shows no sheet, and the
// next recovery waits for it); deleted files whose clusters live files took
// (saved, named in the sheet after the folder, and in the log); failures
// named file by file with counts in the language's plural forms; and the
// folder path kept whole in right-to-left text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDialog>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/NSLanguage.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryWording.h"
#include "scan/NSFileData.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "toolkit/LocalizedText.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/preview/NSPreViewImage.h"

namespace {

namespace fs = std::filesystem;
using zk::recovery::LocalizedPluralFormat;
using zk::test::ScanFixture;

// fat32-large: "Big Movie.iso" (16 MiB) and "note 01.md" .. "note 14.md",
// all deleted (tests/recovery/fixtures/make_large_file_image.sh).
const ScanFixture kLarge{"../../recovery/fixtures/fat32-large", "msdos", "MS-DOS (FAT32)", false};
const ScanFixture kFat32{"fat32", "msdos", "MS-DOS (FAT32)", false};
constexpr uint64_t kBigSize = 16u << 20;
constexpr const char* kBig = "Big Movie.iso";

std::vector<uint8_t> BigBytes() {
  const auto block = zk::test::PatternBytes("Big Movie.iso block", 65536);
  std::vector<uint8_t> out;
  out.reserve(kBigSize);
  for (uint64_t b = 0; b < kBigSize / 65536; ++b) {
    std::vector<uint8_t> piece = block;
    for (int i = 0; i < 8; ++i) piece[size_t(i)] = uint8_t(b >> (8 * i));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class RecoveryRunWindow : public zk::test::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSLanguage::shareInstance()->setLanguage(0);
    NSRecvoeryFileWindow::resetSharedInstance();
    NSRecvoeryFileWindow::OpenFolder() = [](const std::string&) {};
    dest_ = Temp("Out");
    ASSERT_EQ(::mkdir(dest_.c_str(), 0755), 0);
  }
  void TearDown() override {
    Release();
    NSRecvoeryFileWindow::SetProgressHookForTests(nullptr);
    NSRecvoeryFileWindow::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(0);
    BrowserFixture::TearDown();
  }

  // Holds the copy of the file named name once `bytes` of it are written,
  // until Release().
  void HoldAt(const std::string& name, uint64_t bytes) {
    NSRecvoeryFileWindow::SetProgressHookForTests([this, name, bytes](const NSFileData& f, uint64_t, uint64_t done) {
      if (f.FileName() != name || done < bytes) return;
      std::unique_lock<std::mutex> l(holdLock_);
      if (heldOnce_) return;
      heldOnce_ = true;
      held_ = true;
      holdChanged_.notify_all();
      holdChanged_.wait(l, [this] { return released_; });
    });
  }
  bool Held() {
    std::lock_guard<std::mutex> l(holdLock_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> l(holdLock_);
    released_ = true;
    holdChanged_.notify_all();
  }
  static std::size_t IndexOf(const NSScanDataManager::FileList& files, const std::string& name) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i]->FileName() == name) return i;
    ADD_FAILURE() << name << " not found";
    return 0;
  }
  // Waits for the end sheet (answered "取消" after `look` saw it) and the
  // window to close; the sheet's text.
  std::string EndSheet(const std::shared_ptr<NSRecvoeryFileWindow>& w,
                       const std::function<void(NSAlert&)>& look = nullptr) {
    std::string text;
    driver().AnswerAlert([&](NSAlert& alert) {
      text = alert.informativeText();
      if (look) look(alert);
      return NSAlertSecondButtonReturn;
    });
    EXPECT_TRUE(Pump([&] { return !w->SaveThread() && !w->window()->isVisible(); }, 120)) << "no end sheet";
    return text;
  }
  void Shoot(const QImage& image, const std::string& name) {
    EXPECT_FALSE(zktest::AppKitDriver::SavePNG(image, name).empty());
  }

  std::string dest_;
  std::mutex holdLock_;
  std::condition_variable holdChanged_;
  bool held_ = false, heldOnce_ = false, released_ = false;
};

TEST_F(RecoveryRunWindow, OneFileAtATimeTheLinesAreSetAsEachFileStartsAndTheBarIsTheFileInProgress) {
  const std::string bsd = "disk8s3";
  const auto files = ScanFixtureImage(kLarge, bsd);
  ASSERT_EQ(files.size(), 15u);
  const std::size_t big = IndexOf(files, kBig);
  HoldAt(kBig, kBigSize / 2);
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType(files, dest_, Disk(bsd, kLarge.kind, kLarge.type), 2);
  w->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return Held(); }, 120));
  // One file at a time: the files before the large one have ended, none
  // after it has begun; the count is the one when the large file started.
  const auto n = int64_t(files.size());
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), int64_t(big));
  EXPECT_EQ(w->CurrRecoveryFileData(), files[big]);
  EXPECT_EQ(FilesBelow(dest_).size(), big + 1) << "the files before it and its own temporary file";
  ASSERT_TRUE(Pump([&] { return w->RecoverNumText()->stringValue() == LocalizedFormat("RecoveredCount", int64_t(big), n); }));
  ASSERT_TRUE(Pump([&] {
    return w->RecoverFileNameText()->stringValue() == LocalizedFormat("InRecovering", int64_t(big + 1), n, std::string(kBig));
  }));
  // The bar is the large file's: half of it is written.
  ASSERT_TRUE(Pump([&] {
    return std::abs(w->Progress()->frame().size.width / w->ProgressBackground()->frame().size.width - 0.5) < 0.01;
  })) << w->Progress()->frame().size.width << " of " << w->ProgressBackground()->frame().size.width;
  EXPECT_TRUE(w->isRecovery());
  Shoot(driver().Grab(*w->window()), "recovery-large-file-progress-en");

  Release();
  const std::string sheet = EndSheet(w);
  EXPECT_EQ(sheet, LocalizedFormat("SavePathTitle", dest_));
  EXPECT_EQ(sheet, "Saved to " + dest_);
  EXPECT_TRUE(zk::test::ReadFile(dest_ + "/" + kBig) == BigBytes());
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), n);
  EXPECT_NEAR(w->Progress()->frame().size.width, w->ProgressBackground()->frame().size.width, 0.5);
}

TEST_F(RecoveryRunWindow, StopInTheMiddleOfAFileClosesTheWindowRemovesTheFileAndStartsNoOther) {
  const std::string bsd = "disk8s4";
  const auto all = ScanFixtureImage(kLarge, bsd);
  ASSERT_EQ(all.size(), 15u);
  // The large file first, then two small ones.
  NSScanDataManager::FileList files = {all[IndexOf(all, kBig)]};
  for (const auto& f : all)
    if (f->FileName() != kBig && files.size() < 3) files.push_back(f);
  HoldAt(kBig, 4u << 20);
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType(files, dest_, Disk(bsd, kLarge.kind, kLarge.type), 2);
  w->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return Held(); }, 120));
  ASSERT_TRUE(Pump([&] { return w->RecoverFileNameText()->stringValue() ==
                                LocalizedFormat("InRecovering", int64_t{1}, int64_t{3}, std::string(kBig)); }));
  Shoot(driver().Grab(*w->window()), "recovery-before-stop-en");

  driver().Click(*w->StopBt());
  // The window closes at once and the next recovery may start.
  EXPECT_FALSE(w->window()->isVisible());
  EXPECT_TRUE(w->isStop());
  EXPECT_FALSE(w->isRecovery()) << "a stopped recovery does not refuse the next one";
  EXPECT_FALSE(w->SaveThread());

  // A new recovery started now waits for the stopped one to end its file.
  const NSScanDataManager::FileList next = {files[2]};
  const std::string dest2 = Temp("Out2");
  ASSERT_EQ(::mkdir(dest2.c_str(), 0755), 0);
  w->RecoveryFile_Path_Disk_eType(next, dest2, Disk(bsd, kLarge.kind, kLarge.type), 2);
  w->Show(nullptr);
  EXPECT_TRUE(w->isRecovery());
  driver().Process();
  EXPECT_TRUE(FilesBelow(dest2).empty()) << "nothing is written before the stopped recovery has ended";
  Release();
  const std::string sheet = EndSheet(w);
  // Only the second recovery's sheet came: its own folder and count.
  EXPECT_EQ(sheet, LocalizedFormat("SavePathTitle", dest2));
  EXPECT_EQ(w->lSaveSuccessfulFileNum(), 1);
  EXPECT_EQ(FilesBelow(dest2), std::vector<std::string>{files[2]->FileName()});
  // Nothing of the large file is left, not under its name, not partly; the
  // files after it were not touched.
  EXPECT_TRUE(FilesBelow(dest_).empty()) << FilesBelow(dest_).front();
  EXPECT_EQ(driver().Shown().size(), 1u) << "the stopped recovery showed no sheet";
}

// A preview's save goes through the preview window's own recovery manager:
// it is not refused, nor kept waiting, while the recovery window copies.
TEST_F(RecoveryRunWindow, APreviewSavesWhileARecoveryRuns) {
  const std::string bsd = "disk8s8";
  const auto files = ScanFixtureImage(kLarge, bsd);
  ASSERT_EQ(files.size(), 15u);
  const auto disk = Disk(bsd, kLarge.kind, kLarge.type);
  HoldAt(kBig, 1u << 20);
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType({files[IndexOf(files, kBig)]}, dest_, disk, 2);
  w->Show(nullptr);
  ASSERT_TRUE(Pump([&] { return Held(); }, 120));
  ASSERT_TRUE(w->isRecovery());

  const auto note = files[IndexOf(files, "note 01.md")];
  auto preview = NSPreViewImage::Create();
  preview->ShowFilePreview_DiskModel(note, disk);
  const std::string folder = Temp("Saved");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  driver().AnswerPanel({folder});
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  const std::size_t before = driver().Shown().size();
  preview->SaveBtEvent(nullptr);
  ASSERT_TRUE(Pump([&] { return driver().Shown().size() >= before + 2; }, 120)) << "awaited: the save's alert";
  EXPECT_EQ(driver().Shown().back(), "alert:|" + LocalizedFormat("SavePathTitle", folder + "/note 01.md"));
  EXPECT_EQ(zk::test::ReadFile(folder + "/note 01.md").size(), note->FileSize());
  EXPECT_TRUE(Held()) << "the recovery was still in its file";
  preview->close();

  Release();
  EXPECT_EQ(EndSheet(w), LocalizedFormat("SavePathTitle", dest_));
  EXPECT_TRUE(zk::test::ReadFile(dest_ + "/" + kBig) == BigBytes());
}

TEST_F(RecoveryRunWindow, FilesWhoseSpaceLiveFilesTookAreSavedButCountedApartAndNamed) {
  const std::string bsd = "disk8s5";
  const auto files = ScanFixtureImage(kFat32, bsd);
  ASSERT_FALSE(files.empty());
  // The scan's own estimate: _APA.BIN's clusters went to a live file (0),
  // "Fragmented Gone.bin" was rebuilt past a live file's clusters (50).
  std::vector<std::string> damaged;
  for (const auto& f : files)
    if (f->DeletedFile()->PerRecoverSuccess() < 99) damaged.push_back(f->FileName());
  std::sort(damaged.begin(), damaged.end());
  ASSERT_EQ(damaged, (std::vector<std::string>{"Fragmented Gone.bin", "_APA.BIN"}));
  const auto n = int64_t(files.size());

  testing::internal::CaptureStderr();
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType(files, dest_, Disk(bsd, kFat32.kind, kFat32.type), 2);
  w->Show(nullptr);
  std::string sheet = EndSheet(w, [&](NSAlert& alert) {
    if (alert.dialog()) Shoot(alert.dialog()->grab().toImage(), "recovery-damaged-sheet-en");
  });
  const std::string log = testing::internal::GetCapturedStderr();
  const auto counts = w->Counts();
  EXPECT_EQ(counts.saved, n) << "files that may be damaged are still written";
  EXPECT_EQ(counts.damaged, 2);
  EXPECT_EQ(FilesBelow(dest_).size(), files.size());
  // The sheet names them after the folder.
  const std::string head = LocalizedFormat("SavePathTitle", dest_) + "\n\n" +
                           LocalizedPluralFormat("RecoveryFilesDamaged", 2, int64_t{2});
  ASSERT_EQ(sheet.substr(0, head.size()), head);
  EXPECT_NE(sheet.find("Of these, 2 files may be damaged: part of their space is used by other files:"), std::string::npos);
  for (const auto& name : damaged) {
    EXPECT_NE(sheet.find("\n\u2022 " + name), std::string::npos) << name;
    EXPECT_NE(log.find(name), std::string::npos) << "the log names " << name;
  }
  EXPECT_EQ(sheet.find("_APB.BIN"), std::string::npos) << "a file whose space is free is not named";
}

TEST_F(RecoveryRunWindow, TheFailureSheetNamesTheFirstFilesAndCountsAsTheLanguageWrites) {
  const std::string bsd = "disk8s6";
  const auto found = ScanFixtureImage(kFat32, bsd);
  ASSERT_FALSE(found.empty());
  auto renamed = [&](const std::string& name) {
    auto f = NSFileData::CreateDelete(found.front()->DeletedFile());
    f->setFileName(name);
    f->setFilePath("/");
    return f;
  };
  // A volume without a recoverer fails every file for the same reason.
  const auto hfs = Disk(bsd, "hfs", "Mac OS Extended");
  const std::string reason = LocalizedText("RecoveryFailUnreadable");
  {
    NSScanDataManager::FileList seven;
    for (int i = 0; i < 7; ++i) seven.push_back(renamed("photo " + std::to_string(i) + ".jpg"));
    auto w = NSRecvoeryFileWindow::shareInstance();
    w->RecoveryFile_Path_Disk_eType(seven, dest_, hfs, 2);
    w->Show(nullptr);
    const std::string sheet = EndSheet(w);
    std::string want = "Saved to " + dest_ + "\n\n7 files could not be saved:";
    for (int i = 0; i < 5; ++i) want += "\n\u2022 photo " + std::to_string(i) + ".jpg: " + reason;
    want += "\nand 2 more";
    EXPECT_EQ(sheet, want);
    EXPECT_EQ(w->lSaveSuccessfulFileNum(), 0);
    EXPECT_EQ(w->RecoverNumText()->stringValue(), LocalizedFormat("RecoveredCount", int64_t{0}, int64_t{7}));
    EXPECT_EQ(w->RecoverFileNameText()->stringValue(), LocalizedFormat("InRecovering", int64_t{7}, int64_t{7}, std::string("photo 6.jpg")));
  }
  {
    auto w = NSRecvoeryFileWindow::shareInstance();
    w->RecoveryFile_Path_Disk_eType({renamed("only.jpg")}, dest_, hfs, 2);
    w->Show(nullptr);
    EXPECT_EQ(EndSheet(w), "Saved to " + dest_ + "\n\n1 file could not be saved:\n\u2022 only.jpg: " + reason);
  }
  {
    // In Arabic: the plural form of three, and each name an island of its own.
    NSLanguage::shareInstance()->setLanguage(7);
    auto w = NSRecvoeryFileWindow::shareInstance();
    w->UpdateLanguage();
    w->RecoveryFile_Path_Disk_eType({renamed("a.jpg"), renamed("صورة.png"), renamed("c d.txt")}, dest_, hfs, 2);
    w->Show(nullptr);
    const std::string sheet = EndSheet(w, [&](NSAlert& alert) {
      Shoot(driver().Grab(*w->window()), "recovery-failed-window-ar");
      if (alert.dialog()) Shoot(alert.dialog()->grab().toImage(), "recovery-failed-sheet-ar");
    });
    EXPECT_NE(sheet.find("\n\nتعذّر حفظ 3 ملفات:\n\u2022 \u2068a.jpg\u2069: "), std::string::npos) << sheet;
  }
}

// The plural forms each language writes a count with, from its own table.
TEST_F(RecoveryRunWindow, CountsTakeThePluralFormOfTheirLanguage) {
  struct Case {
    int64_t language;
    int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {0, 1, "1 file could not be saved:"},
      {0, 2, "2 files could not be saved:"},
      {0, 0, "0 files could not be saved:"},
      {10, 0, "0 fichier n'a pas pu être enregistré :"},
      {10, 2, "2 fichiers n'ont pas pu être enregistrés :"},
      {6, 1, "Не удалось сохранить 1 файл:"},
      {6, 3, "Не удалось сохранить 3 файла:"},
      {6, 11, "Не удалось сохранить 11 файлов:"},
      {6, 21, "Не удалось сохранить 21 файл:"},
      {6, 25, "Не удалось сохранить 25 файлов:"},
      {7, 2, "تعذّر حفظ ملفين (2):"},
      {7, 5, "تعذّر حفظ 5 ملفات:"},
      {7, 11, "تعذّر حفظ 11 ملفًا:"},
      {7, 100, "تعذّر حفظ 100 ملف:"},
      {3, 1, "1 件のファイルを保存できませんでした:"},
      {3, 9, "9 件のファイルを保存できませんでした:"},
  };
  for (const Case& c : cases) {
    NSLanguage::shareInstance()->setLanguage(c.language);
    EXPECT_EQ(LocalizedPluralFormat("RecoveryFilesFailed", c.n, c.n), c.want)
        << NSLanguage::FolderForIndex(c.language) << " " << c.n;
  }
}

// In Arabic the folder path stays a left-to-right island: its leading "/"
// stays in front of it.
TEST_F(RecoveryRunWindow, TheFolderPathStaysWholeInRightToLeftText) {
  const std::string bsd = "disk8s7";
  const auto found = ScanFixtureImage(kFat32, bsd);
  ASSERT_FALSE(found.empty());
  NSScanDataManager::FileList two;
  for (const auto& f : found)
    if (f->FileName() == "Deleted Long Name Report.doc" || f->FileName() == "gone note.txt") two.push_back(f);
  ASSERT_EQ(two.size(), 2u);
  for (const int64_t language : {7, 0, 1}) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);
    const std::string out = dest_ + "/" + folder;
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    auto w = NSRecvoeryFileWindow::shareInstance();
    w->UpdateLanguage();  // as a change of language does on the scan page
    w->RecoveryFile_Path_Disk_eType(two, out, Disk(bsd, kFat32.kind, kFat32.type), 2);
    w->Show(nullptr);
    const std::string sheet = EndSheet(w, [&](NSAlert& alert) {
      Shoot(driver().Grab(*w->window()), "recovery-window-" + folder);
      if (alert.dialog()) Shoot(alert.dialog()->grab().toImage(), "recovery-end-sheet-" + folder);
    });
    const std::string path = language == 7 ? "\u2066" + out + "\u2069" : out;
    EXPECT_EQ(sheet, LocalizedFormat("SavePathTitle", path)) << folder;
  }
}

}  // namespace
