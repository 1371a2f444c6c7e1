// The scan service's file operations seen by a client of its own: data,
// previews, and the service-side save with a name from the medium.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Box;

class ServiceOperations : public zk::test::ServiceFixture {
 protected:
  // A live file of the FAT32 fixture larger than one cluster.
  std::shared_ptr<NSDeletedFileModel> LiveFile(const std::string& bsd, std::string* folderAndName) {
    CFAT32Volume v(bsd, L"/");
    for (const auto& e : zk::test::WalkFat32(v)) {
      if (e.deleted || e.directory || e.size <= 4096) continue;
      *folderAndName = (e.folder == "/" ? "" : e.folder.substr(1)) + e.name;
      return e.Record();
    }
    return nullptr;
  }
};

TEST_F(ServiceOperations, DataPreviewAndAServiceSideSaveOfADeletedFileScanHit) {
  const std::string bsd = "disk20s1";
  zk::test::TempDir images;
  MapImage(bsd, zk::test::Fixture(images, "fat32"));
  std::string source;
  auto record = LiveFile(bsd, &source);
  ASSERT_TRUE(record);
  const auto expected = zk::test::PatternBytes(source, record->FileSize().value_or(0));

  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  proxy->XPCTypeName_isSaveLog(std::string("文件预览服务"), false);

  Box<ZemvokDiskScanProtocol::Data> data;
  proxy->DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      record->JsonData(), bsd, std::string("/"), std::string("msdos"), std::string("MS-DOS (FAT32)"), 1,
      [&](auto d) { data.Set(std::move(d)); });
  ASSERT_TRUE(data.Wait());
  ASSERT_TRUE(data.Get().has_value());
  EXPECT_TRUE(*data.Get() == expected);

  // The same file seen as a text file: its text comes back, no image.
  record->setFileName("notes.txt");
  Box<std::pair<ZemvokDiskScanProtocol::Data, ZemvokDiskScanProtocol::Text>> preview;
  proxy->DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      record->JsonData(), bsd, std::string("/"), std::string("msdos"), std::string("MS-DOS (FAT32)"), 1,
      [&](auto d, const auto& t) { preview.Set({std::move(d), t}); });
  ASSERT_TRUE(preview.Wait());
  EXPECT_FALSE(preview.Get().first.has_value());
  ASSERT_TRUE(preview.Get().second.has_value());
  EXPECT_FALSE(preview.Get().second->empty());

  // An unknown volume kind gives no data.
  Box<ZemvokDiskScanProtocol::Data> none;
  proxy->DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      record->JsonData(), bsd, std::string("/"), std::string("hfs"), std::string("HFS+"), 1,
      [&](auto d) { none.Set(std::move(d)); });
  ASSERT_TRUE(none.Wait());
  EXPECT_FALSE(none.Get().has_value());

  // A name from the medium that tries to leave the folder stays inside it.
  const std::string folder = Temp("save");
  std::filesystem::create_directories(folder);
  record->setFileName("../../escape/evil.bin");
  proxy->SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(
      record->JsonData(), folder, bsd, std::string("/"), std::string("msdos"), std::string("MS-DOS (FAT32)"), 1);
  bool finished = false;
  std::optional<std::string> text;
  ASSERT_TRUE(zk::test::RunLoopUntil(
      [&] {
        Box<bool> polled;
        proxy->SaveFileHandler([&](uint64_t, uint64_t, const auto& t, bool f) {
          finished = f;
          text = t;
          polled.Set(true);
        });
        polled.Wait();  // the poll always answers; the cap only stops a hung service
        return finished;
      }));
  EXPECT_FALSE(text.has_value()) << *text;
  EXPECT_TRUE(zk::test::ReadFile(folder + "/evil.bin") == expected);
  EXPECT_FALSE(std::filesystem::exists(Temp("escape")));
  EXPECT_FALSE(std::filesystem::exists(root_->path() + "/escape"));
}

// A record text nested deeper than the JSON reader goes is refused like any
// unreadable record: the service answers nil and goes on (it died here).
TEST_F(ServiceOperations, ARecordNestedTooDeepIsRefusedAndTheServiceGoesOn) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string records[] = {"{\"FileSize\":\"1\",\"x\":" + deep + "}", "{\"x\":" + deep + ",\"FileSize\":\"1\"}"};
  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  proxy->XPCTypeName_isSaveLog(std::string("文件预览服务"), false);
  const pid_t pid = [&] {
    Box<bool> up;
    proxy->handlerScanState([&](bool, const auto&) { up.Set(true); });
    EXPECT_TRUE(up.Wait());
    return ServicePid();
  }();
  for (const std::string& record : records) {
    Box<ZemvokDiskScanProtocol::Data> deleted, deepData;
    Box<bool> deepPreview;
    proxy->DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        record, std::string("disk21s1"), std::string("/"), std::string("msdos"), std::string("MS-DOS (FAT32)"), 1,
        [&](auto d) { deleted.Set(std::move(d)); });
    proxy->DeepScanFileData_handler(record, [&](auto d) { deepData.Set(std::move(d)); });
    proxy->DeepScanFilePreview_handler(record, [&](auto d, const auto&) { deepPreview.Set(!d.has_value()); });
    proxy->SaveDeepScanFile_SavePath(record, Temp("never"));
    ASSERT_TRUE(deleted.Wait());
    ASSERT_TRUE(deepData.Wait());
    ASSERT_TRUE(deepPreview.Wait());
    EXPECT_FALSE(deleted.Get().has_value());
    EXPECT_FALSE(deepData.Get().has_value());
    EXPECT_TRUE(deepPreview.Get());
  }
  Box<bool> still;
  proxy->handlerScanState([&](bool, const auto&) { still.Set(true); });
  ASSERT_TRUE(still.Wait());
  EXPECT_EQ(ServicePid(), pid);
  EXPECT_FALSE(std::filesystem::exists(Temp("never")));
}

}  // namespace
