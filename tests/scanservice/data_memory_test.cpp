// What a permitted client can make the service hold: a data reply carries at
// most one page (the application's client pages through larger files), the
// calls of all connections share one memory budget (threads/ takes the
// budget itself from many threads), and NTFS data is read
// only where a page lies, so a record claiming a huge sparse file costs
// nothing before it is refused.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scanservice/FileContents.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Box;
using zk::xpc::XPCArguments;
using zk::xpc::XPCValue;
using P = ZemvokDiskScanProtocol;

constexpr uint64_t kPage = zk::scanservice::kMaxDataPage;

uint8_t PatternByte(uint64_t i) { return uint8_t((i * 2654435761u) >> 13); }

// The highest resident memory the process has had, in MiB.
uint64_t PeakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) / 1024;
  return 0;
}

// One raw call, as a client of its own sends it; the reply's arguments.
XPCArguments Call(const std::shared_ptr<NSXPCConnection>& c, uint16_t op, XPCArguments args) {
  Box<XPCArguments> reply;
  EXPECT_TRUE(c->SendMessage(op, std::move(args), [&](XPCArguments&& a) { reply.Set(std::move(a)); }));
  EXPECT_TRUE(reply.Wait(120)) << "no reply to " << op;
  return reply.Get();
}

std::string DeepRecord(const std::string& bsd, uint64_t base, uint64_t size) {
  return "{\"Base\": \"" + std::to_string(base) + "\", \"Offset\": \"0\", \"FileSize\": \"" + std::to_string(size) +
         "\", \"ReadBlockSize\": \"1048576\", \"ScanBlockSize\": \"512\", \"Extname\": \"bin\", \"VolumeName\": \"" +
         bsd + "\"}";
}

class DataMemory : public zk::test::ServiceFixture {
 protected:
  std::shared_ptr<NSXPCConnection> Connect() {
    auto c = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
    c->resume();
    return c;
  }
};

TEST_F(DataMemory, LargeFilesComeInBoundedPagesAndWholeThroughTheClient) {
  const uint64_t size = 2 * kPage + 12345, base = 8192;
  const std::string image = Temp("pages.img");
  std::vector<uint8_t> bytes(base + size + 4096);
  for (uint64_t i = 0; i < size; ++i) bytes[base + i] = PatternByte(i);
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  MapImage("disk30", image);
  const std::string record = DeepRecord("disk30", base, size);
  const std::vector<uint8_t> expected(bytes.begin() + base, bytes.begin() + std::ptrdiff_t(base + size));

  // The application's client pages through it and hands out the whole file.
  auto connection = Connect();
  Box<P::Data> data;
  RemoteObjectProxy(connection)->DeepScanFileData_handler(record, [&](P::Data d) { data.Set(std::move(d)); });
  ASSERT_TRUE(data.Wait(120));
  ASSERT_TRUE(data.Get().has_value());
  EXPECT_TRUE(*data.Get() == expected);

  // On the wire no reply carries more than a page.
  struct Case {
    const char* name;
    XPCArguments args;
    bool nil;
    uint64_t from, length;
  } cases[] = {
      {"whole file larger than a page", {XPCValue::Text(record)}, true, 0, 0},
      {"page asked larger than a page", {XPCValue::Text(record), XPCValue::UInt64(5), XPCValue::UInt64(1ull << 40)},
       false, 5, kPage},
      {"last page", {XPCValue::Text(record), XPCValue::UInt64(2 * kPage), XPCValue::UInt64(kPage)}, false,
       2 * kPage, 12345},
      {"past the end", {XPCValue::Text(record), XPCValue::UInt64(size + 10), XPCValue::UInt64(kPage)}, false, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    XPCArguments reply = Call(connection, P::kDeepScanFileData, std::move(c.args));
    ASSERT_GE(reply.size(), 1u);
    auto page = reply[0].takeBytes();
    if (c.nil) {
      EXPECT_FALSE(page.has_value());
      continue;
    }
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[1].uint64(), size);
    ASSERT_EQ(page->size(), c.length);
    EXPECT_TRUE(std::equal(page->begin(), page->end(), expected.begin() + std::ptrdiff_t(c.from)));
  }
}

// Whole-file replies of a 700 MiB hit used to cost the service twice the
// file and more each; now they are refused, and while several connections
// page through it at once the service never holds as much as the file.
// (Under AddressSanitizer freed memory stays resident for a while.)
TEST_F(DataMemory, ConnectionsPagingThroughHugeFilesHoldLittle) {
  const uint64_t size = 700ull << 20;
  const std::string image = Temp("sparse.img");
  { std::ofstream(image, std::ios::binary); }
  ASSERT_EQ(truncate(image.c_str(), off_t(size + (1 << 20))), 0);
  MapImage("disk31", image);
  const std::string record = DeepRecord("disk31", 4096, size);

  std::vector<std::shared_ptr<NSXPCConnection>> connections;
  for (int i = 0; i < 5; ++i) connections.push_back(Connect());
  std::atomic<int> wholeNil{0}, pagedSix{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&, c = connections[i]] {
      XPCArguments reply = Call(c, P::kDeepScanFileData, {XPCValue::Text(record)});
      if (!reply.empty() && !reply[0].takeBytes()) ++wholeNil;
    });
  for (int i = 2; i < 5; ++i)
    clients.emplace_back([&, c = connections[i]] {
      uint64_t at = 0;
      while (at < 6 * kPage) {
        XPCArguments reply = Call(c, P::kDeepScanFileData,
                                  {XPCValue::Text(record), XPCValue::UInt64(at), XPCValue::UInt64(kPage)});
        auto page = reply.empty() ? std::nullopt : reply[0].takeBytes();
        if (!page || page->empty() || reply[1].uint64() != size) return;
        at += page->size();
      }
      ++pagedSix;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(wholeNil, 2);
  EXPECT_EQ(pagedSix, 3);
  const uint64_t peak = PeakMiB(ServicePid());
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 600u) << "the service held " << peak << " MiB at its peak";
}

// Calls carry records and paths: a call frame announced longer than 4 MiB
// ends its connection at once instead of being taken in.
TEST_F(DataMemory, ALongCallFrameEndsItsConnection) {
  const int fd = zk::xpc::XPCServiceLauncher::Shared().Connect(kZemvokDiskScanServiceName);
  ASSERT_GE(fd, 0);
  // 5 MiB announced: a call of operation 9 with one text argument.
  const uint32_t length = 5u << 20;
  uint8_t head[] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                    1, 7, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 1};
  ASSERT_EQ(::send(fd, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the service still waits for the frame";
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed (reset: the rest was never read)
  ::close(fd);
  // The service goes on serving.
  auto connection = Connect();
  Box<bool> state;
  RemoteObjectProxy(connection)->handlerScanState([&](bool, const P::Text&) { state.Set(true); });
  EXPECT_TRUE(state.Wait());
}

// An NTFS volume made by mkntfs and filled through ntfs-3g: a 1 TiB sparse
// file and a file of known bytes larger than a page.
class NtfsData : public DataMemory {
 protected:
  void SetUp() override {
    DataMemory::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device (/dev/fuse) here";
    image_ = Temp("ntfs.img");
    const std::string mnt = Temp("mnt");
    std::filesystem::create_directories(mnt);
    ASSERT_EQ(Run("truncate -s 96M '" + image_ + "' && mkntfs -F -f -q -s 512 -c 4096 -H 0 -S 0 -p 0 '" + image_ +
                  "' >/dev/null"),
              0);
    // ntfs-3g in the foreground, so its end means the volume is written.
    const pid_t fs = fork();
    if (fs == 0) {
      execlp("ntfs-3g", "ntfs-3g", "-o", "no_detach", image_.c_str(), mnt.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(fs, 0);
    ASSERT_TRUE(zk::test::RunLoopUntil([&] { return std::filesystem::exists(mnt + "/$Extend") || Exited(fs); }));
    ASSERT_FALSE(Exited(fs)) << "ntfs-3g did not mount the image";
    {
      std::ofstream out(mnt + "/known.bin", std::ios::binary);
      for (uint64_t i = 0; i < kKnown; ++i) out.put(char(PatternByte(i)));
    }
    { std::ofstream(mnt + "/huge.bin", std::ios::binary); }
    ASSERT_EQ(truncate((mnt + "/huge.bin").c_str(), off_t(1) << 40), 0);
    struct stat st{};
    ASSERT_EQ(stat((mnt + "/known.bin").c_str(), &st), 0);
    known_ = st.st_ino;
    ASSERT_EQ(stat((mnt + "/huge.bin").c_str(), &st), 0);
    huge_ = st.st_ino;
    ASSERT_EQ(Run("fusermount -u '" + mnt + "'"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(fs, &status, 0), fs);
    MapImage("disk32s1", image_);
  }

  static int Run(const std::string& command) { return std::system(command.c_str()); }
  bool Exited(pid_t pid) {
    int status = 0;
    if (exited_) return true;
    exited_ = waitpid(pid, &status, WNOHANG) == pid;
    return exited_;
  }
  static std::string Record(const std::string& name, uint64_t number, uint64_t size) {
    return "{\"FileName\": \"" + name + "\", \"Path\": \"/Volumes/NTFS/\", \"WriteTime\": \"2021-03-05 10:00:00\", "
           "\"FileSize\": \"" + std::to_string(size) + "\", \"StartCluster\": \"0\", \"PerRecoverSuccess\": "
           "\"4294967295\", \"FileRecord\": \"" + std::to_string(number) + "\", \"DeleteMark\": \"0\"}";
  }
  XPCArguments Data(const std::shared_ptr<NSXPCConnection>& c, const std::string& record, XPCArguments page = {}) {
    XPCArguments args = {XPCValue::Text(record), XPCValue::Text(std::string("disk32s1")),
                         XPCValue::Text(std::string("/Volumes/NTFS/")), XPCValue::Text(std::string("ntfs")),
                         XPCValue::Text(std::string("NTFS")), XPCValue::UInt64(0)};
    for (auto& v : page) args.push_back(std::move(v));
    return Call(c, P::kDeleteScanFileData, std::move(args));
  }

  static constexpr uint64_t kKnown = 3 * (1ull << 20) * 7;  // 21 MiB: two pages
  std::string image_;
  uint64_t known_ = 0, huge_ = 0;
  bool exited_ = false;
};

TEST_F(NtfsData, AHugeSparseFileIsRefusedWithoutBeingBuiltAndRealDataPages) {
  auto connection = Connect();
  const std::string huge = Record("huge.bin", huge_, 1ull << 40);
  // Whole, paged, and as a preview of its first bytes: nothing is built.
  XPCArguments whole = Data(connection, huge);
  ASSERT_FALSE(whole.empty());
  EXPECT_FALSE(whole[0].takeBytes());
  XPCArguments page = Data(connection, huge, {XPCValue::UInt64(0), XPCValue::UInt64(kPage)});
  ASSERT_EQ(page.size(), 2u);
  EXPECT_FALSE(page[0].takeBytes());
  const uint64_t peak = PeakMiB(ServicePid());
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 300u) << "the service held " << peak << " MiB at its peak";

  // A real file larger than a page comes whole through the client's pages.
  Box<P::Data> data;
  RemoteObjectProxy(connection)
      ->DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
          Record("known.bin", known_, kKnown), std::string("disk32s1"), std::string("/Volumes/NTFS/"),
          std::string("ntfs"), std::string("NTFS"), 0, [&](P::Data d) { data.Set(std::move(d)); });
  ASSERT_TRUE(data.Wait(120));
  const P::Data got = data.Get();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), kKnown);
  for (uint64_t i = 0; i < kKnown; ++i) ASSERT_EQ((*got)[i], PatternByte(i)) << i;
}

}  // namespace
