// The service-side save and data replies seen from one session: names that
// never overwrite and never fail for being taken, names cut the way a file
// system takes them, records that name no data, saves refused on the
// device being recovered, and files that are made, named and removed with
// the client's rights: named only once whole, gone when the save fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/diskarbitration/RawDevice.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryTarget.h"
#include "scanservice/FileContents.h"
#include "scanservice/SaveTargetOpener.h"
#include "scanservice/ScanSession.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

using zk::scanservice::SaveTargetOpener;
using zk::scanservice::ScanSession;

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SaveNames, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  const struct {
    std::string name;
    std::string expected;  // "" when only the rules below are checked
    std::string extension;
  } cases[] = {
      {"photo.jpg", "photo.jpg", ".jpg"},
      {"../../escape/evil.bin", "evil.bin", ".bin"},
      {Repeat("é", 300) + ".jpg", Repeat("é", 125) + ".jpg", ".jpg"},  // 250 + 4 bytes
      {Repeat("a", 254) + "€", Repeat("a", 254), ""},                    // the euro sign would not fit
      {Repeat("文", 100), Repeat("文", 85), ""},
      {Repeat("a", 300) + "." + Repeat("x", 40), Repeat("a", 255), ""},  // no extension worth keeping
  };
  for (const auto& c : cases) {
    const std::string got = zk::scanservice::SafeComponent(c.name);
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_LE(got.size(), 255u);
    EXPECT_TRUE(ValidUtf8(got));
    EXPECT_EQ(got, c.expected);
  }
  // A free name of a fitted name still fits.
  for (const std::string& name : {zk::scanservice::SafeComponent(Repeat("é", 300) + ".JPG"), Repeat("文", 85)}) {
    const std::string free = zk::recovery::NumberedName(name, 9999);
    EXPECT_LE(free.size(), 255u);
    EXPECT_TRUE(ValidUtf8(free));
  }
  const std::string free = zk::recovery::NumberedName(zk::scanservice::SafeComponent(Repeat("é", 300) + ".JPG"), 9999);
  EXPECT_EQ(free.substr(free.size() - 10), "(9999).jpg");
}

class SessionSave : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "image.bin";
    std::string bytes(16384, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(image_, std::ios::binary) << bytes;
    hit_ = bytes.substr(4096, 1000);
    zk::RawDevice::Map("disk71", zk::RawSource{image_, 0, 0, 0});
    folder_ = dir_ / "out";
    std::filesystem::create_directory(folder_);
  }
  void TearDown() override { zk::RawDevice::Unmap("disk71"); }

  static std::string Record(const std::string& extra = "") {
    return R"({"Base": "4096", "Offset": "0", "FileSize": "1000", "ReadBlockSize": "1048576", )"
           R"("ScanBlockSize": "512", "Extname": "dat", "VolumeName": "disk71")" +
           extra + "}";
  }

  // Saves and waits for the end; the failure text or nullopt.
  std::optional<std::string> SaveDeep(ScanSession& s, const std::string& record, const std::string& path) {
    s.SaveDeepScanFile_SavePath(record, path);
    // The cap (five minutes) only stops a hung save.
    for (int i = 0; i < 60000; ++i) {
      bool finished = false;
      std::optional<std::string> text;
      s.SaveFileHandler([&](uint64_t, uint64_t, const auto& t, bool f) {
        finished = f;
        text = t;
      });
      if (finished) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the save did not end";
    return std::string("no end");
  }

  zk::test::TempDir dir_;
  std::string image_, folder_, hit_;
};

TEST_F(SessionSave, DeepHitsAreSavedUnderTheirShownNameAndATakenNameGetsAFreeOne) {
  ScanSession s;
  std::ofstream(folder_ + "/F000004096.dat") << "keep";
  EXPECT_EQ(SaveDeep(s, Record(), folder_), std::nullopt);
  EXPECT_EQ(SaveDeep(s, Record(), folder_), std::nullopt);
  EXPECT_EQ(SaveDeep(s, Record(R"(, "FileName": "holiday.dat")"), folder_), std::nullopt);
  EXPECT_EQ(ReadAll(folder_ + "/F000004096.dat"), "keep");
  EXPECT_EQ(ReadAll(folder_ + "/F000004096(1).dat"), hit_);
  EXPECT_EQ(ReadAll(folder_ + "/F000004096(2).dat"), hit_);
  EXPECT_EQ(ReadAll(folder_ + "/holiday.dat"), hit_);
  // A file path that exists is never written over.
  EXPECT_EQ(SaveDeep(s, Record(), folder_ + "/holiday.dat"), "[恢复失败] 文件打开失败");
  EXPECT_EQ(ReadAll(folder_ + "/holiday.dat"), hit_);
}

TEST_F(SessionSave, RecordsWithoutANumericSizeNameNoData) {
  ScanSession s;
  const std::string deleted = R"({"FileName": "a.txt", "Path": "/", "FileSize": "12", "StartCluster": "3"})";
  const std::string cases[] = {"{}", R"({"FileSize": "x"})", R"({"FileSize": ""})", R"({"FileSize": "-5"})",
                               R"({"FileSize": "99999999999999999999999"})", "not json"};
  for (const auto& record : cases) {
    SCOPED_TRACE(record);
    bool called = false;
    s.DeepScanFileData_handler(record, [&](auto d) {
      called = true;
      EXPECT_FALSE(d.has_value());
    });
    EXPECT_TRUE(called);
    called = false;
    s.DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        record, std::string("disk71"), std::string("/"), std::string("msdos"), std::string("MS-DOS (FAT32)"), 0,
        [&](auto d) {
          called = true;
          EXPECT_FALSE(d.has_value());
        });
    EXPECT_TRUE(called);
    EXPECT_EQ(SaveDeep(s, record, folder_), "[恢复失败] 找不到恢复相关信息");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  // The same record with its size is data.
  s.DeepScanFileData_handler(Record(), [&](auto d) {
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::string(d->begin(), d->end()), hit_);
  });
  (void)deleted;
}

// The users a save is made for: the service's own, and (as root) another
// one, for whom a child that has become that user does the work.
constexpr uid_t kNobody = 65534;

std::vector<zk::xpc::XPCPeerCredentials> Clients() {
  std::vector<zk::xpc::XPCPeerCredentials> out{zk::xpc::XPCPeerCredentials::Self()};
  if (::geteuid() == 0) {
    zk::xpc::XPCPeerCredentials nobody;
    nobody.uid = kNobody;
    nobody.gid = kNobody;
    out.push_back(nobody);
  }
  return out;
}

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

bool IsTemporary(const std::string& name) {
  return name.rfind(zk::recovery::RecoveryTarget::kPartialPrefix, 0) == 0;
}

// A folder the client may write in (and the way to it).
std::string ClientFolder(const zk::test::TempDir& dir, const std::string& name, uid_t uid) {
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = dir / name;
  std::filesystem::create_directory(folder);
  EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
  return folder;
}

TEST_F(SessionSave, AFileIsMadeUnderATemporaryNameAndNamedOnlyWhenPublished) {
  for (const auto& client : Clients()) {
    SCOPED_TRACE(client.uid);
    const std::string folder = ClientFolder(dir_, "for" + std::to_string(client.uid), client.uid);
    const SaveTargetOpener opener(client);

    auto made = opener.Open(folder, "a.jpg", {});
    ASSERT_GE(made.fd, 0);
    ASSERT_TRUE(made.file);
    // Until it is published the file has no name of its own.
    const auto during = Names(folder);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(IsTemporary(*during.begin())) << *during.begin();
    EXPECT_EQ(folder + "/" + *during.begin(), made.file->TemporaryPath());
    struct stat st {};
    ASSERT_EQ(::fstat(made.fd, &st), 0);
    EXPECT_EQ(st.st_uid, client.uid);
    ASSERT_EQ(::write(made.fd, "bytes", 5), 5);
    ASSERT_EQ(::close(made.fd), 0);
    std::string path;
    ASSERT_EQ(made.file->Publish(&path), 0);
    EXPECT_EQ(path, folder + "/a.jpg");
    EXPECT_EQ(ReadAll(path), "bytes");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"a.jpg"}));

    // A taken name gives way to the next free one when the file is named.
    auto second = opener.Open(folder, "a.jpg", {});
    ASSERT_GE(second.fd, 0);
    ::close(second.fd);
    ASSERT_EQ(second.file->Publish(&path), 0);
    EXPECT_EQ(path, folder + "/a(1).jpg");

    // A file path: named as itself; one that is taken is refused at once.
    auto named = opener.Open(folder + "/b.bin", "ignored", {});
    ASSERT_GE(named.fd, 0);
    ::close(named.fd);
    std::ofstream(folder + "/b.bin") << "came meanwhile";
    EXPECT_EQ(named.file->Publish(&path), EEXIST);
    EXPECT_EQ(ReadAll(folder + "/b.bin"), "came meanwhile");
    EXPECT_EQ(opener.Open(folder + "/a.jpg", "a.jpg", {}).fd, -1);
    EXPECT_EQ(ReadAll(folder + "/a.jpg"), "bytes");

    // A file dropped unpublished, or discarded, is gone.
    auto dropped = opener.Open(folder, "c.jpg", {});
    ASSERT_GE(dropped.fd, 0);
    ASSERT_EQ(::write(dropped.fd, "part", 4), 4);
    ::close(dropped.fd);
    dropped.file.reset();
    auto discarded = opener.Open(folder, "c.jpg", {});
    ASSERT_GE(discarded.fd, 0);
    ::close(discarded.fd);
    discarded.file->Discard();
    EXPECT_EQ(Names(folder), (std::set<std::string>{"a.jpg", "a(1).jpg", "b.bin"}));

    // A folder on the source device, and a relative path (the service's,
    // not the client's), are refused.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    const auto refused = opener.Open(folder, "d.jpg", {st.st_dev});
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(refused.failure, SaveTargetOpener::Failure::SourceDevice);
    EXPECT_EQ(opener.Open("out", "d.jpg", {}).fd, -1);
    EXPECT_EQ(Names(folder).size(), 3u);
  }
}

TEST_F(SessionSave, AnotherUsersFileIsNamedWithThatUsersRightsNotTheServices) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const auto client = Clients().back();
  const std::string folder = ClientFolder(dir_, "shut", client.uid);
  auto made = SaveTargetOpener(client).Open(folder, "a.jpg", {});
  ASSERT_GE(made.fd, 0);
  ::close(made.fd);
  // The user may no longer write the folder: root still could, the user
  // cannot, so the file stays unnamed.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  std::string path;
  EXPECT_EQ(made.file->Publish(&path), EACCES);
  ::chmod(folder.c_str(), 0755);
  const auto names = Names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsTemporary(*names.begin()));
}

TEST_F(SessionSave, AnotherUsersUnnamedFileIsRemovedWhenTheServiceGoesWithoutAWord) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const auto client = Clients().back();
  const std::string folder = ClientFolder(dir_, "gone", client.uid);
  // A service that makes the file, writes part of it and dies.
  const pid_t service = ::fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    auto made = SaveTargetOpener(client).Open(folder, "a.jpg", {});
    if (made.fd < 0 || ::write(made.fd, "part", 4) != 4) _exit(1);
    _exit(Names(folder).size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(service, &status, 0), service);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the file was not made";
  // The user's child removes the file once it sees the service gone.
  for (int i = 0; i < 30000 && !std::filesystem::is_empty(folder); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(SessionSave, ASaveWhoseSourceEndsEarlyLeavesNothingBehind) {
  // Windows of 4096 bytes: three are written before the image ends.
  const std::string record =
      R"({"Base": "4096", "Offset": "0", "FileSize": "40000", "ReadBlockSize": "4096", )"
      R"("ScanBlockSize": "512", "Extname": "dat", "VolumeName": "disk71", "FileName": "long.dat"})";
  for (const auto& client : Clients()) {
    SCOPED_TRACE(client.uid);
    const std::string folder = ClientFolder(dir_, "early" + std::to_string(client.uid), client.uid);
    ScanSession s(client);
    EXPECT_EQ(SaveDeep(s, record, folder), "[恢复失败] 数据读取失败");
    EXPECT_EQ(SaveDeep(s, record, folder + "/named.dat"), "[恢复失败] 数据读取失败");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // The same hit within the image is saved whole, under its name only.
    EXPECT_EQ(SaveDeep(s, Record(R"(, "FileName": "whole.dat")"), folder), std::nullopt);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"whole.dat"}));
    EXPECT_EQ(ReadAll(folder + "/whole.dat"), hit_);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/whole.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, client.uid);
  }
}

TEST(SaveSourceDevices, ABlockDeviceIsTheSourceAndAnImageFileIsNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  zk::test::TempDir dir;
  const std::string image = dir / "disk.img";
  std::ofstream(image).close();
  std::filesystem::resize_file(image, 4 << 20);
  FILE* p = ::popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
  ASSERT_TRUE(p);
  char line[128] = {};
  const bool attached = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  if (!attached) GTEST_SKIP() << "no loop device to be had";
  std::string loop = line;
  loop.erase(loop.find_last_not_of("\n") + 1);
  struct stat st {};
  ASSERT_EQ(::stat(loop.c_str(), &st), 0);
  zk::RawDevice::Map("disk72", zk::RawSource{loop, 0, 0, 0});
  const auto devices = SaveTargetOpener::SourceDevices("/dev/rdisk72");
  zk::RawDevice::Unmap("disk72");
  (void)std::system(("losetup -d " + loop).c_str());
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices[0], st.st_rdev);

  zk::RawDevice::Map("disk73", zk::RawSource{image, 0, 0, 0});
  EXPECT_TRUE(SaveTargetOpener::SourceDevices("disk73").empty());
  zk::RawDevice::Unmap("disk73");
  EXPECT_TRUE(SaveTargetOpener::SourceDevices("disk74").empty());
}

}  // namespace
