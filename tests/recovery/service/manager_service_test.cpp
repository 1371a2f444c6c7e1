// The recovery manager beside the real scan service: it connects under its
// own label when it is made, and when the service process dies during a
// copy, the copy goes on to its end (copying never uses the connection)
// while the manager logs the crash and connects again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/dispatch/NSRunLoop.h"
#include "recovery/NSFileRecoveryManager.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/scanservice/helpers/ServiceTesting.h"

namespace {

using namespace zk::test;

// Standard error into a file while one lives (the log's lines go there).
class CapturedLog {
 public:
  explicit CapturedLog(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedLog() { Restore(); }
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string Text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Runs the main run loop until cond holds (the cap only stops a hung test).
bool PumpUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 120000; ++i) {
    if (cond()) return true;
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.001);
  }
  return cond();
}

// Kills the service and waits until its process is gone (a zombie or
// reaped), so that the death reaches the connection.
void KillService(pid_t pid) {
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 120000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return;
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return;
    ::usleep(1000);
  }
  FAIL() << "the service process " << pid << " did not end";
}

class RecoveryManagerService : public ServiceFixture {};

TEST_F(RecoveryManagerService, TheServiceDyingDuringACopyLeavesTheCopyWholeAndTheManagerReconnects) {
  // A 24 MiB raw device read in this process; the copy is a deep-scan hit.
  TempDir dir;
  constexpr std::size_t kImage = 24u << 20, kSize = 20u << 20;
  std::vector<uint8_t> image(kImage);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  WriteFile(dir / "raw.img", image);
  MapImage("mgrsvc-raw", dir / "raw.img");
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName("mgrsvc-raw");
  record->setBase(0);
  record->setOffset(8192);
  record->setFileSize(kSize);
  record->setReadBlockSize(65536);
  record->setScanBlockSize(512);

  CapturedLog log(dir / "log.txt");
  auto manager = NSFileRecoveryManager::init();
  ASSERT_TRUE(PumpUntil([&] { return manager->connectionToService() != nullptr; }))
      << "awaited: the manager's connection, opened when it is made";
  const auto first = manager->connectionToService();
  // The label sent on connecting starts the service process.
  ASSERT_TRUE(PumpUntil([] { return ServicePid() > 0; })) << "awaited: the service process for the manager";
  const pid_t pid = ServicePid();

  // The copy holds after its first piece until the service is dead.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, killed = false, ended = false;
  std::optional<std::string> text = "none";
  manager->setHandlerProgress([&](uint64_t, uint64_t done) {
    if (done == 0) return;
    std::unique_lock<std::mutex> g(m);
    if (killed) return;
    holding = true;
    cv.notify_all();
    cv.wait(g, [&] { return killed; });
  });
  manager->setHandler([&](const std::optional<std::string>& t) {
    std::lock_guard<std::mutex> g(m);
    text = t;
    ended = true;
    cv.notify_all();
  });
  manager->SaveDeepFile_SavePath(record, dir / "out.bin");
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(120), [&] { return holding; })) << "awaited: the copy's first piece";
  }
  KillService(pid);
  // The death reaches the manager; it reconnects on the main queue.
  ASSERT_TRUE(PumpUntil([&] { return manager->connectionToService() != first && manager->connectionToService(); }))
      << "awaited: a new connection after the service died";
  {
    std::lock_guard<std::mutex> g(m);
    killed = true;
    cv.notify_all();
  }
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(120), [&] { return ended; })) << "awaited: the copy's end";
  }
  EXPECT_FALSE(text.has_value()) << *text;
  const auto got = ReadFile(dir / "out.bin");
  EXPECT_TRUE(got == std::vector<uint8_t>(image.begin() + 8192, image.begin() + 8192 + kSize)) << got.size();
  // The new connection starts a new service process with its label.
  EXPECT_TRUE(PumpUntil([&] { return ServicePid() > 0 && ServicePid() != pid; }))
      << "awaited: a new service process for the new connection";
  log.Restore();
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("【日志】[XPC恢复数据] - 异常崩溃"), std::string::npos) << lines;
  // Nothing was kept to send again: the manager only reconnected.
  EXPECT_EQ(lines.find("重新恢复"), std::string::npos) << lines;
}

}  // namespace
