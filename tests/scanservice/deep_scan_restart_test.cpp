// A client of its own drives the service's deep scan (every core searching)
// by progress and file polls, kills the service mid-scan and starts the scan
// again from the last position it was told: what it holds in the end is
// exactly what one uninterrupted single-thread sweep finds, no hit lost and
// none twice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "scan/FoundFileBatch.h"
#include "scanservice/carver/Carver.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Box;
using zk::test::Bytes;
using zk::test::Planted;

struct Hit {
  uint64_t offset, length;
  std::string ext;
  bool operator==(const Hit& o) const { return offset == o.offset && length == o.length && ext == o.ext; }
};
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.offset << "+" << h.length << "." << h.ext; }

void AddBatch(const std::string& text, std::vector<Hit>* out) {
  if (text.empty()) return;
  const auto records = zk::scan::ReadDeepScanFileBatch(text);
  EXPECT_FALSE(records.empty()) << text.substr(0, 300);
  for (const auto& r : records) out->push_back({r->Base() + r->Offset(), r->FileSize(), r->Extname()});
}

// Whether the process has ended (a zombie not yet reaped has: its files
// are closed).
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return true;
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The service reads 16 MiB a second, so the scan is still on when killed.
class MultiCoreDeepScan : public zk::test::ServiceFixture {
 protected:
  void SetUp() override {
    serviceArguments_ = {"--deep-read-limit", "16"};
    ServiceFixture::SetUp();
  }

  pid_t first_killed_ = 0;

  struct Polled {
    uint64_t position = 0;  // of the last progress reply whose files arrived
    bool finished = false;
    bool answered = true;
  };
  // One progress poll, then one file poll: afterwards the client holds
  // every hit before the position of the progress reply.
  static Polled Poll(const std::shared_ptr<ZemvokDiskScanProtocol>& proxy, std::vector<Hit>* hits) {
    Polled p;
    Box<int64_t> progress;
    proxy->ScanProgress([&](int64_t current, int64_t, int64_t) { progress.Set(current); });
    if (!progress.Wait()) {
      ADD_FAILURE() << "no answer to a progress poll";
      p.answered = false;
      return p;
    }
    Box<std::string> files;
    proxy->handlerScanDeepFile([&](const ZemvokDiskScanProtocol::Text& t) { files.Set(t.value_or("")); });
    if (!files.Wait()) {
      ADD_FAILURE() << "no answer to a file poll";
      p.answered = false;
      return p;
    }
    AddBatch(files.Get(), hits);
    Box<bool> state;
    proxy->handlerScanState([&](bool finished, const ZemvokDiskScanProtocol::Text&) { state.Set(finished); });
    if (!state.Wait()) {
      ADD_FAILURE() << "no answer to a state poll";
      p.answered = false;
      return p;
    }
    p.position = static_cast<uint64_t>(progress.Get());
    p.finished = state.Get();
    return p;
  }
};

TEST_F(MultiCoreDeepScan, KilledAndRestartedFromTheLastPositionLosesAndRepeatsNoHit) {
  const std::string bsd = "disk23";
  const uint64_t size = 64u << 20;
  // Files every 300 KiB or so, off the read windows, some of them large.
  std::vector<Planted> planted;
  uint64_t at = 4096;
  for (uint32_t n = 0; at + (1u << 20) < size; ++n) {
    Bytes data = n % 5 == 4 ? zk::test::MakeJpeg(n, 700000) : zk::test::MakePng(n, 2000 + 97 * n);
    const uint64_t length = data.size();
    planted.push_back({n % 5 == 4 ? "jpg" : "png", at, std::move(data)});
    at += (length + 300 * 1024 + 512 * (n % 7)) / 512 * 512;
  }
  const std::string image = Temp("many.img");
  ASSERT_TRUE(zk::test::WriteImage(image, size, planted));
  MapImage(bsd, image);

  // What one thread finds in one sweep.
  std::vector<Hit> expected;
  {
    const int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    zk::carve::Carver::Options o;
    o.end = size;
    zk::carve::Carver one(
        [fd](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
          const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
          return r > 0 ? static_cast<std::size_t>(r) : 0;
        },
        size, o);
    one.Run(
        [&](uint64_t, const std::optional<zk::carve::Carved>& hit, uint64_t offset) {
          if (hit) expected.push_back({offset, hit->length, hit->ext});
        },
        [] { return false; }, [] {});
    ::close(fd);
  }
  ASSERT_GE(expected.size(), planted.size());

  std::vector<Hit> held;
  uint64_t reached = 0;
  {
    auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    connection->setInterruptionHandler([interrupted] { *interrupted = true; });
    connection->resume();
    auto proxy = RemoteObjectProxy(connection);
    proxy->DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
        bsd, 1 << 20, 512, std::string(""), 0, 0, size);
    // Polls until a quarter is behind the scan; the cap only stops a hung
    // scan.
    const auto hung = std::chrono::steady_clock::now() + std::chrono::duration<double>(zk::test::kHungSeconds);
    while (reached < size / 4 && std::chrono::steady_clock::now() < hung) {
      const Polled p = Poll(proxy, &held);
      ASSERT_TRUE(p.answered);
      ASSERT_FALSE(p.finished);
      reached = p.position;
      NSRunLoop::mainRunLoop()->runForTimeInterval(0.1);
    }
    ASSERT_GE(reached, size / 4);
    ASSERT_LT(reached, size);
    const pid_t first = ServicePid();
    ASSERT_GT(first, 0);
    first_killed_ = first;
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(zk::test::RunLoopUntil([&] { return interrupted->load(); }));
    // A killed process may close the client's connection before its
    // listening socket, so a connection made in between would reach the
    // dying process. The scan starts again once it has ended.
    ASSERT_TRUE(zk::test::RunLoopUntil([&] { return Ended(first); })) << "the killed service never ended";
  }
  // Every hit held lies before the position told; some came after the kill
  // point in the sweep and must come again only once, from the new process.
  for (const Hit& h : held) EXPECT_LT(h.offset, reached);

  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  auto broken = std::make_shared<std::atomic<bool>>(false);
  connection->setInterruptionHandler([broken] { *broken = true; });
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  proxy->DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
      bsd, 1 << 20, 512, std::string(""), 0, reached, size);
  Polled p;
  const auto hung = std::chrono::steady_clock::now() + std::chrono::duration<double>(zk::test::kHungSeconds);
  while (!p.finished && std::chrono::steady_clock::now() < hung) {
    p = Poll(proxy, &held);
    if (!p.answered) break;
    if (!p.finished) NSRunLoop::mainRunLoop()->runForTimeInterval(0.1);
  }
  // Said when the restarted scan never ends: which service the launcher
  // holds (none: it never started) and whether its connection broke.
  ASSERT_TRUE(p.finished) << "the restarted service (pid " << ServicePid() << ", killed " << first_killed_
                          << ") got to " << p.position << (broken->load() ? "; its connection broke" : "");
  EXPECT_EQ(p.position, size);
  EXPECT_EQ(held, expected);
}

}  // namespace
