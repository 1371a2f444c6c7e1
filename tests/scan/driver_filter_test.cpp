// The scan driver's own rules, without a service: which found files pass the
// chosen categories, the family text sent for them, and how deep-scan hits
// are named and filed.
#include <gtest/gtest.h>

#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/NSScanDataManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/app/app_testing.h"

namespace {

// Starts find no service at the registered path, so these tests exercise only the driver's local
// rules.
class DriverRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // No service runs here: starts find nothing to connect to.
    zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, "/nonexistent/ZemvokDiskScan");
  }
  zktest::AppRoot root_;
};

// A 10-byte deleted file under /Volumes/V/ with a fixed write time; only its name varies.
std::shared_ptr<NSDeletedFileModel> Hit(const std::string& name) {
  auto r = std::make_shared<NSDeletedFileModel>();
  r->setFileName(name);
  r->setPath("/Volumes/V/");
  r->setWriteTime("2021-03-05 10:00:00");
  r->setFileSize(uint64_t{10});
  return r;
}

// Feeds four names to a fresh driver filtered by categories: an uppercase image extension, an
// unknown extension, an mp3 and no extension. It returns the kept names in order and checks that
// the file count agrees.
std::vector<std::string> Accepted(const std::vector<std::string>& categories) {
  auto d = NSScanDataManager::init();
  d->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType("disk1s1", "/Volumes/V", "msdos", "MS-DOS (FAT32)",
                                                         categories);
  for (const char* name : {"a.JPG", "b.xyz", "c.mp3", "d"}) d->ScanDeleteFileData(Hit(name));
  std::vector<std::string> out;
  for (const auto& f : d->AllScanFileList()) out.push_back(f->FileName());
  EXPECT_EQ(d->AllFileNum(), static_cast<int64_t>(out.size()));
  d->ClearData();
  return out;
}

TEST_F(DriverRules, CategoriesDecideWhichDeletedFilesPass) {
  using V = std::vector<std::string>;
  // Unknown and missing extensions count as OTHER; the mp3 falls out without AUDIO.
  EXPECT_EQ(Accepted({"IMAGE", "OTHER"}), (V{"a.JPG", "b.xyz", "d"}));
  EXPECT_EQ(Accepted({"IMAGE"}), (V{"a.JPG"}));
  EXPECT_EQ(Accepted({"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}), (V{"a.JPG", "b.xyz", "c.mp3", "d"}));
  // All six categories yield no suffix list at all, meaning nothing is filtered, while no
  // categories yield an empty list.
  EXPECT_FALSE(NSScanDataManager::GetScanFileSuffix({"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}));
  EXPECT_TRUE(NSScanDataManager::GetScanFileSuffix({})->empty());
}

TEST_F(DriverRules, FamilyTextFollowsTheCategoriesAndTheOtherTypeSetting) {
  // The other-type setting only adds FILE_TYPE_COMMON to OTHER's families; no categories give
  // empty text.
  Configuration::shareInstance()->setIsScanOtherType(false);
  EXPECT_EQ(NSScanDataManager::FamilyText({"AUDIO", "DOCUMENT"}),
            "FILE_TYPE_MP3,FILE_TYPE_AMR,FILE_TYPE_OGG,FILE_TYPE_OFFICE,FILE_TYPE_ZIP,FILE_TYPE_SQLite,"
            "FILE_TYPE_TEXT,FILE_TYPE_PDF,FILE_TYPE_PSD");
  EXPECT_EQ(NSScanDataManager::FamilyText({"DOCUMENT", "PACKAGE"}),
            "FILE_TYPE_OFFICE,FILE_TYPE_ZIP,FILE_TYPE_SQLite,FILE_TYPE_TEXT,FILE_TYPE_PDF,FILE_TYPE_PSD,"
            "FILE_TYPE_CAB,FILE_TYPE_RAR,FILE_TYPE_GZIP,FILE_TYPE_7Z,FILE_TYPE_ISO");
  EXPECT_EQ(NSScanDataManager::FamilyText({"OTHER"}), "FILE_TYPE_OUTLOOK,FILE_TYPE_PE,FILE_TYPE_SWF6");
  Configuration::shareInstance()->setIsScanOtherType(true);
  EXPECT_EQ(NSScanDataManager::FamilyText({"OTHER"}), "FILE_TYPE_OUTLOOK,FILE_TYPE_PE,FILE_TYPE_SWF6,FILE_TYPE_COMMON");
  EXPECT_EQ(NSScanDataManager::FamilyText({}), "");
}

// Deep hits get F plus a nine-digit running number and are filed under a root folder, one child
// per extension, so two jpgs and a png give two children.
TEST_F(DriverRules, DeepHitsAreNumberedAndFiledByExtension) {
  NSLanguage::shareInstance()->setInternational(1);
  auto d = NSScanDataManager::init();
  for (const char* ext : {"jpg", "jpg", "png"}) {
    auto r = std::make_shared<NSDeepScanFileModel>();
    r->setExtname(ext);
    r->setFileSize(100);
    d->ScanDeepFileData(r);
  }
  const auto files = d->AllScanFileList();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2]->FileName(), "F000000003.png");
  EXPECT_EQ(files[2]->FilePath(), "/All Files/png");
  const auto paths = d->PathList();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->Path(), "All Files");
  ASSERT_EQ(paths[0]->NextNodeList().size(), 2u);
  EXPECT_EQ(files[2]->PathNode()->Label(), "png");
  // After switching language, numbering continues at 4 while the root label changes.
  NSLanguage::shareInstance()->setInternational(0);
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setExtname("gif");
  d->ScanDeepFileData(r);
  EXPECT_EQ(d->AllScanFileList().back()->FilePath(), "/所有路径/gif");
  EXPECT_EQ(d->AllScanFileList().back()->FileName(), "F000000004.gif");
}

// A stop reports the end once with no error. ClearData reports it again and resets the stop,
// pause, offset and connection.
TEST_F(DriverRules, StopReportsTheEndAndClearDataResetsThePosition) {
  auto d = NSScanDataManager::init();
  int ends = 0;
  d->setHandlerScanComplete([&](const std::optional<std::string>& e) {
    EXPECT_FALSE(e.has_value());
    ++ends;
  });
  d->setIsStop(true);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(d->isStop());
  d->ClearData();
  EXPECT_EQ(ends, 2);
  EXPECT_FALSE(d->isStop());
  EXPECT_FALSE(d->isPause());
  EXPECT_EQ(d->OffsetPoint(), 0);
  EXPECT_FALSE(d->connectionToService());
}

}  // namespace
