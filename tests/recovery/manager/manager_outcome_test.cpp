// What the recovery manager tells of each file's end beside its completion
// text: where the file went, or why it did not (a source that could not be
// read, a name the destination refused, a stop); and that a stopped or
// failed file leaves nothing behind, neither under its name nor under a
// temporary one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/xpc/XPCServiceLauncher.h"
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTarget.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;
using zk::recovery::SaveFailure;

std::vector<std::string> Below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(RecoveryManagerOutcome, EachEndIsToldApartAndAFailedFileLeavesNothing) {
  zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, "/nonexistent/ZemvokDiskScan");
  TempDir dir;
  const std::string bsd = MapFixture(dir, "fat32", "mgr-out-fat32");
  std::shared_ptr<NSDeletedFileModel> live;
  {
    CFAT32Volume v(bsd, L"/");
    for (const auto& e : WalkFat32(v))
      if (!e.deleted && !e.directory && e.size > 8192 && !live) live = e.Record();
  }
  ASSERT_TRUE(live);
  const RecoveryDiskInfo fat32{bsd, "/", "msdos", "MS-DOS (FAT32)"};
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(out + "/taken.bin");  // a folder holds the name

  auto manager = NSFileRecoveryManager::init();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  manager->setStopFlag(stop);
  struct Case {
    const char* what;
    RecoveryDiskInfo disk;
    std::string target;
    bool stopped;
    SaveFailure want;
  };
  const std::vector<Case> cases = {
      {"written", fat32, out + "/a.bin", false, SaveFailure::None},
      {"no recoverer for the kind", {bsd, "/", "hfs", "Mac OS Extended"}, out + "/b.bin", false, SaveFailure::Unreadable},
      {"a device that does not open", {"mgr-out-none", "/", "msdos", "MS-DOS (FAT32)"}, out + "/c.bin", false,
       SaveFailure::Unreadable},
      {"a name already taken", fat32, out + "/taken.bin", false, SaveFailure::NameRefused},
      {"a folder that is not there", fat32, out + "/none/d.bin", false, SaveFailure::NameRefused},
      {"stopped", fat32, out + "/e.bin", true, SaveFailure::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *stop = c.stopped;
    int completions = 0;
    std::optional<std::string> text;
    zk::recovery::SavedFile end;
    manager->setHandler([&](const std::optional<std::string>& t) {
      ++completions;
      text = t;
      end = manager->LastFile();  // read in the completion, as the windows do
    });
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(live, c.disk, 0, c.target);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(end.failure, c.want) << text.value_or("(written)");
    EXPECT_EQ(text.has_value(), c.want != SaveFailure::None);
    if (c.want == SaveFailure::None) {
      EXPECT_EQ(end.path, c.target);
      EXPECT_EQ(ReadFile(c.target).size(), live->FileSize().value_or(0));
    } else if (c.want != SaveFailure::NameRefused) {
      EXPECT_FALSE(std::filesystem::exists(c.target));
    }
  }
  // Only the written file and the folder that held a name are there: no
  // temporary file of a failed or stopped copy is left.
  auto left = Below(out);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "taken.bin"}));
}

}  // namespace
