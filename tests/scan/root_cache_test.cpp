// A run as root for another desktop user keeps its scan-record cache and
// preview scratch folder in root's own caches: a link the user plants in
// their own caches (made by a child that has become the user, as the user
// would make it) leads root nowhere, and nothing is written, made or read
// through it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"
#include "tests/platform/foundation_testing.h"

namespace {

constexpr uid_t kUser = 65534;  // "nobody" in the password database

void AsUser(const std::function<bool()>& moves) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(4);
    ::_exit(moves() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's moves failed";
}

class FakeDisk : public ScanRecordDisk {
 public:
  std::string name;
  std::optional<std::string> DAVolumeKind() const override { return std::string("msdos"); }
  std::string Name() const override { return name; }
  std::optional<uint64_t> DAMediaSize() const override { return 1u << 20; }
  std::string DAMediaBSDName() const override { return "disk4s1"; }
  uint64_t DAMediaBlockSize() const override { return 512; }
  std::string GetRootDir() const override { return "/Volumes/CARD"; }
  int32_t ReadState() const override { return 1; }
};

std::shared_ptr<NSFileData> DeepHit() {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setBase(4096);
  r->setFileSize(1000);
  r->setReadBlockSize(512);
  r->setScanBlockSize(512);
  r->setExtname("jpg");
  r->setVolumeName("disk4s1");
  return NSFileData::CreateDeep(r, "/所有路径/jpg");
}

TEST(RootForAnotherUser, TheScanRecordAndPreviewCachesAreRootsOwnAndTheUsersLinksLeadNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  zktest::HermeticRoot root;
  const std::string r = root.path();
  ::chmod(r.c_str(), 0755);
  setenv("SUDO_USER", "nobody", 1);
  ASSERT_EQ(zk::paths::ConsoleUserName(), "nobody");

  // The user's home and caches, the user's; a root-only folder with a
  // root-only file of the label's name.
  const std::string home = r + "/Users/nobody";
  std::filesystem::create_directories(home + "/Library/Caches");
  for (const std::string& p : {home, home + "/Library", home + "/Library/Caches"})
    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  const std::string secret = r + "/rootonly";
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  ASSERT_TRUE(zk::WriteFileAtomically(secret + "/CARD", "root's own", 0600));

  // The user links the cache folder and the preview folder to it.
  AsUser([&] {
    return ::symlink(secret.c_str(), (home + "/Library/Caches/com.Zemvok.data.recovery").c_str()) == 0 &&
           ::symlink(secret.c_str(), (home + "/.Preview").c_str()) == 0;
  });

  for (const std::string& own : {zk::paths::AppCacheFolder(), zk::paths::PreviewCacheFolder()}) {
    EXPECT_FALSE(zk::paths::IsStrictlyInside(own, home)) << own;
    EXPECT_EQ(own.rfind(r + "/Users/" + zk::paths::ProcessUserName() + "/", 0), 0u) << own;
  }

  // The deep scan's cached record, twice (made, then replaced).
  FakeDisk disk;
  disk.name = "CARD";
  ScanRecordFile::Parameters p;
  p.mode = zk::scan::kDeepScan;
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(ScanRecordFile::WriteCache({DeepHit()}, disk, p), ScanRecordFile::WriteResult::Written);
  const std::string record = ScanRecordFile::CachePath("CARD");
  EXPECT_TRUE(ScanRecordFile::RecordMatches(record, zk::scan::kDeepScan, std::string("msdos"), "CARD"));

  // Nothing went through the link: the root-only file is as it was, and
  // nothing new lies beside it.
  struct stat st {};
  ASSERT_EQ(::lstat((secret + "/CARD").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(zk::ReadWholeFile(secret + "/CARD"), "root's own");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(secret)) entries += e.path().filename() == "CARD" ? 0 : 1;
  EXPECT_EQ(entries, 0u);
  // And the user's links are still only links.
  EXPECT_TRUE(std::filesystem::is_symlink(home + "/Library/Caches/com.Zemvok.data.recovery"));
}

// Root's own caches are taken from HOME and XDG_CACHE_HOME only when root
// alone controls them: a root run carrying a user's HOME keeps its files in
// root's home instead.
TEST(RootForAnotherUser, AUsersHomeInRootsEnvironmentIsNotRootsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  zktest::HermeticRoot root;
  const std::string r = root.path();
  ::chmod(r.c_str(), 0755);
  unsetenv("ZEMVOK_ROOT");
  const std::string userHome = r + "/alice";
  ASSERT_EQ(::mkdir(userHome.c_str(), 0755), 0);
  ASSERT_EQ(::chown(userHome.c_str(), kUser, kUser), 0);
  const std::string rootHome = r + "/roothome";
  ASSERT_EQ(::mkdir(rootHome.c_str(), 0700), 0);

  auto outsideUserHome = [&](const std::string& path) { return path.rfind(userHome + "/", 0) == std::string::npos; };
  setenv("HOME", userHome.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(outsideUserHome(zk::paths::AppCacheFolder())) << zk::paths::AppCacheFolder();
  EXPECT_TRUE(outsideUserHome(zk::paths::PreviewCacheFolder())) << zk::paths::PreviewCacheFolder();
  setenv("XDG_CACHE_HOME", (userHome + "/.cache").c_str(), 1);
  EXPECT_TRUE(outsideUserHome(zk::paths::AppCacheFolder())) << zk::paths::AppCacheFolder();
  // A folder of root's own is taken as it is.
  setenv("XDG_CACHE_HOME", (rootHome + "/cache").c_str(), 1);
  EXPECT_EQ(zk::paths::AppCacheFolder(), rootHome + "/cache/com.Zemvok.data.recovery");
  setenv("HOME", rootHome.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(zk::paths::PreviewCacheFolder(), rootHome + "/.cache/zemvok/Preview");
}

}  // namespace
