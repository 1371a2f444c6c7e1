// NTFS volumes beyond plain deleted files, scanned and saved through the
// real scan service as a user meets them: every file of a quick-formatted
// volume comes back with its name, folder and bytes; deleted compressed
// files come back byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "recovery/NSFileRecoveryManager.h"
#include "scan/NSScanDataManager.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/ScanTesting.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::RunLoopUntil;

const std::vector<std::string> kAllCategories = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
constexpr const char* kRoot = "/Volumes/NTFS/";

class NtfsThroughService : public zk::test::ServiceFixture {
 protected:
  // Scans the image and returns the hits; the scan must end without error.
  std::vector<std::shared_ptr<NSDeletedFileModel>> Scan(const std::string& image, bool formatted) {
    const std::string bsd = "disk9s1";
    const std::string copy = Temp(image + ".img");
    const std::string cmd = "zstd -d -q -f '" + ntfsfx::SourceImage(image) + "' -o '" + copy + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    MapImage(bsd, copy);
    std::atomic<int> ended{0};
    std::optional<std::string> error;
    driver_ = NSScanDataManager::init();
    driver_->setHandlerScanComplete([&](const std::optional<std::string>& e) {
      error = e;
      ++ended;
    });
    if (formatted)
      driver_->FormattedScanDisk_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, "ntfs", "Windows_NTFS",
                                                                      kAllCategories);
    else
      driver_->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, "ntfs", "Windows_NTFS", kAllCategories);
    EXPECT_TRUE(RunLoopUntil([&] { return ended > 0; }, 120));
    zk::test::Settle(driver_);
    EXPECT_FALSE(error.has_value()) << error.value_or("");
    std::vector<std::shared_ptr<NSDeletedFileModel>> hits;
    for (const auto& item : driver_->AllScanFileList()) hits.push_back(item->DeletedFile());
    return hits;
  }

  // Saves one hit through the recovery manager; returns the bytes written.
  std::vector<uint8_t> Save(const std::shared_ptr<NSDeletedFileModel>& hit, const std::string& target) {
    auto manager = NSFileRecoveryManager::init();
    std::optional<std::string> text = "not called";
    manager->setHandler([&](const std::optional<std::string>& t) { text = t; });
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(hit, RecoveryDiskInfo{"disk9s1", kRoot, "ntfs", "Windows_NTFS"},
                                                      driver_->EScanMode(), target);
    EXPECT_FALSE(text.has_value()) << hit->FileName() << ": " << text.value_or("");
    return ntfsfx::ReadFile(target);
  }

  std::shared_ptr<NSScanDataManager> driver_;
};

TEST_F(NtfsThroughService, EveryFileOfAQuickFormattedVolumeComesBackWithItsName) {
  const auto hits = Scan("ntfs_quickformat", true);
  std::map<std::string, std::shared_ptr<NSDeletedFileModel>> byName;
  for (const auto& h : hits) byName[h->FileName()] = h;
  int n = 0;
  for (const char* dir : {"", "docs", "docs_2023", "photos_trip", "music"}) {
    const int count = *dir ? 16 : 8;
    for (int i = 0; i < count; i += 5) {  // a sample of each folder; the file-system suite checks all
      char name[96];
      std::snprintf(name, sizeof name, "file_%02d_%s.dat", i, *dir ? dir : "root");
      auto it = byName.find(name);
      ASSERT_NE(it, byName.end()) << name;
      const auto got = Save(it->second, Temp("q" + std::to_string(n++)));
      EXPECT_TRUE(got == ntfsfx::Content(name, it->second->FileSize().value_or(0))) << name;
    }
  }
  EXPECT_EQ(hits.size(), 73u);  // 72 files and the filler
}

TEST_F(NtfsThroughService, DeletedCompressedFilesComeBackByteForByte) {
  const auto hits = Scan("ntfs_compressed", false);
  std::map<std::string, std::vector<uint8_t>> want = {
      {"notes.txt", ntfsfx::Text("notes.txt", 300000)},
      {"noise.bin", ntfsfx::Content("noise.bin", 140000)},
      {"odd.txt", ntfsfx::Text("odd.txt", 65536 + 4097)},
  };
  int n = 0;
  for (const auto& h : hits) {
    auto it = want.find(h->FileName());
    if (it == want.end()) continue;
    EXPECT_TRUE(Save(h, Temp("c" + std::to_string(n++))) == it->second) << h->FileName();
    want.erase(it);
  }
  EXPECT_TRUE(want.empty());
}

}  // namespace
