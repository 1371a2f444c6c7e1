// Who may reach the scan service, and what a client may make it do: the
// socket in a private folder, the listener checked to be the process the
// launcher started, other users' connections refused, saves made with the
// client's own rights, frames and connections that cannot exhaust the
// service.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/xpc/NSXPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "tests/filesystems/helpers/TempDir.h"
#include "tests/scanservice/helpers/Waiting.h"

// environ is handed to posix_spawn so the hand-started service inherits the test's environment.
extern char** environ;

namespace {

using zk::test::Box;
using zk::xpc::XPCArguments;
using zk::xpc::XPCFrame;
using zk::xpc::XPCServiceLauncher;
using zk::xpc::XPCValue;

constexpr const char* kEcho = "com.zemvok.test.AccessEcho";
// The uid the client helper acts as in the root-only tests; saved files are expected to end up
// owned by it.
constexpr uid_t kNobody = 65534;
const std::string kClient = std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_xpc_access_client";
const std::string kService = std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokDiskScan";

int ConnectPath(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The zero-initialised address and the copy of at most sun_path size minus one keep the path
  // NUL-terminated even when it is too long and gets cut.
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one call; the reply frame, or nullopt when the service ended the
// connection instead.
std::optional<XPCFrame> Call(int fd, uint16_t op, XPCArguments args = {},
                             zk::xpc::FrameKind kind = zk::xpc::FrameKind::Call) {
  XPCFrame f;
  f.kind = kind;
  // Every call uses the same sequence number; callers only look at whether a frame came back,
  // never at its sequence.
  f.sequence = 7;
  f.operation = op;
  f.arguments = std::move(args);
  // A failed write also gives nullopt, so callers cannot tell a refused write from a connection
  // the service closed.
  if (!zk::xpc::WriteFrame(fd, f)) return std::nullopt;
  return zk::xpc::ReadFrame(fd);
}

// Whether the peer closed the connection within the time, having sent nothing.
bool ClosedSilently(int fd, int ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  // Data and hangup both make poll report one ready descriptor; a timeout or error returns false.
  if (::poll(&p, 1, ms) != 1) return false;
  char c;
  // Only an orderly close with zero bytes counts; if the peer sent even one byte, recv returns 1
  // and the result is false.
  return ::recv(fd, &c, 1, 0) == 0;
}

// Returns the command's standard output with trailing newlines stripped; status gets pclose's wait
// status, and stays untouched with an empty result when popen fails.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

uint64_t ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// The scan service started by hand with its own socket in a folder everyone
// may enter, as root.
class DirectService {
 public:
  DirectService(const zk::test::TempDir& dir, std::vector<std::string> extra) {
    ::chmod(dir.path().c_str(), 0755);
    socket_ = dir / "zk.sock";
    std::vector<std::string> args = {kService, "--socket", socket_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A spawn failure is only recorded; the readiness poll then runs out and ready() reports
    // false.
    EXPECT_EQ(posix_spawn(&pid_, kService.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ready_ = zk::test::RunLoopUntil(
        [&] {
          // Ready means a connect succeeded; each probe is closed at once, so it holds a
          // connection place only briefly.
          const int fd = ConnectPath(socket_);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        });  // the cap only stops a hung start
  }
  // Reaping with waitpid after SIGTERM leaves no zombie; this runs even when the service never
  // became ready.
  ~DirectService() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return pid_; }

 private:
  std::string socket_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

class LaunchedService : public ::testing::Test {
 protected:
  void SetUp() override {
    XPCServiceLauncher::Shared().Register(kEcho, std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_xpc_echo_service");
  }
  // Terminating after each test keeps a service process from one test out of the next.
  void TearDown() override { XPCServiceLauncher::Shared().Terminate(kEcho); }
};

TEST_F(LaunchedService, ListensInAPrivateFolderAndEveryConnectionEndsAtTheSpawnedProcess) {
  const int fd = XPCServiceLauncher::Shared().Connect(kEcho);
  ASSERT_GE(fd, 0);
  const std::string address = XPCServiceLauncher::Shared().Address(kEcho);
  const std::string folder = std::filesystem::path(address).parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner may enter the folder, so other users cannot reach the socket whatever the
  // socket's own mode is.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::lstat(address.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask checks only that all group and other bits are clear; the owner bits are not checked.
  EXPECT_EQ(st.st_mode & 077, 0u);
  const auto peer = zk::xpc::PeerCredentials(fd);
  ASSERT_TRUE(peer);
  // The kernel's record of the listening process must be the very process the launcher started.
  EXPECT_EQ(peer->pid, XPCServiceLauncher::Shared().ProcessId(kEcho));
  ::close(fd);
  // The folder goes with the last service.
  XPCServiceLauncher::Shared().Terminate(kEcho);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LaunchedService, AnImpostorAtTheServiceAddressIsNeverTalkedTo) {
  auto c = NSXPCConnection::initWithServiceName(kEcho);
  std::atomic<int> interruptions{0};
  c->setInterruptionHandler([&] { ++interruptions; });
  c->resume();
  auto pidThrough = [&] {
    Box<int64_t> pid;
    // The first argument of the answer to operation 102 is compared as a process id, which tells
    // which process served the call.
    c->SendMessage(102, {}, [&](XPCArguments&& a) { pid.Set(a.at(0).int64()); });
    EXPECT_TRUE(pid.Wait());
    return pid.Get();
  };
  const int64_t first = pidThrough();
  ASSERT_GT(first, 0);
  const std::string address = XPCServiceLauncher::Shared().Address(kEcho);

  // The service dies; another process takes its address before the next call.
  ::kill(static_cast<pid_t>(first), SIGKILL);
  // Waiting for the interruption ensures the connection has seen the death before the address is
  // taken over.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return interruptions == 1; }));
  ::unlink(address.c_str());
  const int impostor = zk::xpc::XPCListener::ListenAt(address);
  ASSERT_GE(impostor, 0);

  const int64_t second = pidThrough();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // The impostor listens in this test process, so an answer carrying the test's own pid would mean
  // the impostor was talked to.
  EXPECT_NE(second, static_cast<int64_t>(::getpid()));
  EXPECT_NE(XPCServiceLauncher::Shared().Address(kEcho), address);
  // Whatever reached the impostor was closed without a byte.
  pollfd p{impostor, POLLIN, 0};
  // A zero timeout drains only connections already pending; there may be none, but each one found
  // must have been closed without a byte.
  while (::poll(&p, 1, 0) == 1) {
    const int accepted = ::accept4(impostor, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(ClosedSilently(accepted));
    ::close(accepted);
  }
  ::close(impostor);
}

TEST_F(LaunchedService, ReplyFramesAndUnknownOperationsEndTheConnection) {
  const struct {
    const char* what;
    uint16_t op;
    zk::xpc::FrameKind kind;
    bool served;
  } cases[] = {{"known call", 102, zk::xpc::FrameKind::Call, true},
               {"unknown call", 999, zk::xpc::FrameKind::Call, false},
               {"reply frame", 102, zk::xpc::FrameKind::Reply, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int fd = XPCServiceLauncher::Shared().Connect(kEcho);
    ASSERT_GE(fd, 0);
    const auto reply = Call(fd, k.op, {}, k.kind);
    EXPECT_EQ(reply.has_value(), k.served);
    ::close(fd);
  }
}

TEST_F(LaunchedService, ConnectionsBeyondTheBoundAreClosedAndAFreedPlaceIsServedAgain) {
  std::vector<int> served;
  // Each of the 16 connections is proven served by a call before the extra one is tried, so all of
  // them are counted by the service.
  for (int i = 0; i < 16; ++i) {
    const int fd = XPCServiceLauncher::Shared().Connect(kEcho);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Call(fd, 102)) << i;
    served.push_back(fd);
  }
  const int extra = XPCServiceLauncher::Shared().Connect(kEcho);
  ASSERT_GE(extra, 0);
  // The kernel still accepts the 17th connection, so Connect succeeds; the refusal shows only as a
  // silent close.
  EXPECT_TRUE(ClosedSilently(extra));
  ::close(extra);
  ::close(served.back());
  served.pop_back();
  // Retried because the service may notice the freed place only after a delay.
  EXPECT_TRUE(zk::test::RunLoopUntil(
      [&] {
        const int fd = XPCServiceLauncher::Shared().Connect(kEcho);
        const bool ok = fd >= 0 && Call(fd, 102).has_value();
        if (fd >= 0) ::close(fd);
        return ok;
      }));
  for (int fd : served) ::close(fd);
}

TEST_F(LaunchedService, AnnouncedFrameLengthsCostOnlyWhatArrives) {
  const int probe = XPCServiceLauncher::Shared().Connect(kEcho);
  ASSERT_GE(probe, 0);
  ASSERT_TRUE(Call(probe, 102));
  const pid_t pid = XPCServiceLauncher::Shared().ProcessId(kEcho);
  // The baseline is taken after a served call, so the service's normal working set is already
  // counted.
  const uint64_t before = ResidentKiB(pid);
  // Three clients announce the largest frame and send a header only.
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    const int fd = XPCServiceLauncher::Shared().Connect(kEcho);
    ASSERT_GE(fd, 0);
    const uint8_t head[] = {0x00, 0x00, 0x00, 0x40, 1, 7, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0};
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test.
    ASSERT_EQ(::send(fd, head, sizeof head, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head));
    fds.push_back(fd);
  }
  // Gives the service time to read the headers before memory is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The probe still being served shows the half-sent frames hold up no other client.
  EXPECT_TRUE(Call(probe, 102));
  // The allowed growth for all three clients together is 64 * 1024 KiB, that is 64 MiB.
  EXPECT_LT(ResidentKiB(pid), before + 64 * 1024);
  for (int fd : fds) ::close(fd);
  ::close(probe);
}

// Served or refused by the kernel's word on who connects, not by the
// socket file's mode: the socket is opened to everyone here.
TEST(ServiceAccess, OnlyTheServiceUserTheClientUserAndRootAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* expected;
  } cases[] = {{"another user", {}, "closed"}, {"the client user", {"--client-uid", "65534"}, "reply"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    zk::test::TempDir dir;
    DirectService service(dir, k.options);
    ASSERT_TRUE(service.ready());
    ::chmod(service.socket().c_str(), 0777);
    int status = 0;
    // The output is compared exactly; the exit status is collected but not checked.
    EXPECT_EQ(RunCommand(kClient + " " + service.socket() + " 65534 state", &status), k.expected);
  }
}

class ServiceSaveAsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // When skipped here, TearDown still runs with service_ null, and resetting a null unique_ptr
    // does nothing.
    if (::geteuid() != 0) GTEST_SKIP() << "saving as another user needs root";
    // An image with bytes to save at 4096, readable by root only.
    image_ = dir_ / "image.bin";
    std::vector<uint8_t> bytes(16384);
    // i * 7 cut to a byte varies across neighbouring offsets, so bytes read from the wrong place
    // fail the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ::chmod(image_.c_str(), 0600);
    // 1000 bytes from 4096 match the record's Base and FileSize.
    expected_.assign(bytes.begin() + 4096, bytes.begin() + 4096 + 1000);
    std::ofstream(dir_ / "map.json")
        << R"({"disk70": {"path": ")" << image_ << R"(", "offset": 0, "length": 0, "blockSize": 0}})";
    record_ = R"({"Base": "4096", "Offset": "0", "FileSize": "1000", "ReadBlockSize": "1048576", )"
              R"("ScanBlockSize": "512", "Extname": "dat", "VolumeName": "disk70"})";
    service_ = std::make_unique<DirectService>(
        dir_, std::vector<std::string>{"--client-uid", "65534", "--device-map", dir_ / "map.json"});
    ASSERT_TRUE(service_->ready());
  }
  void TearDown() override { service_.reset(); }

  std::string SaveAsNobody(const std::string& path) {
    int status = 0;
    // The record is single-quoted for the shell, which works because it contains no single quote.
    return RunCommand(kClient + " " + service_->socket() + " 65534 save-deep '" + record_ + "' " + path, &status);
  }

  zk::test::TempDir dir_;
  std::string image_, record_;
  std::vector<uint8_t> expected_;
  std::unique_ptr<DirectService> service_;
};

TEST_F(ServiceSaveAsClient, AFolderOnlyRootMayWriteRefusesTheFileAndNothingIsMade) {
  const std::string rootOnly = dir_ / "root-only";
  std::filesystem::create_directory(rootOnly);
  ::chmod(rootOnly.c_str(), 0755);
  // A folder and a file path inside it must both fail with the same open-failure text.
  EXPECT_EQ(SaveAsNobody(rootOnly), "[恢复失败] 文件打开失败");
  EXPECT_EQ(SaveAsNobody(rootOnly + "/named.dat"), "[恢复失败] 文件打开失败");
  // Not even a temporary file may be left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(rootOnly));
}

TEST_F(ServiceSaveAsClient, AFolderTheClientMayWriteGetsTheFileOwnedByTheClient) {
  const std::string open = dir_ / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_EQ(SaveAsNobody(open), "ok");
  // With no FileName in the record, the expected name is the Base, zero-padded to ten digits, plus
  // the Extname: 4096 and dat give F000004096.dat.
  const std::string saved = open + "/F000004096.dat";
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  // Ownership by the client shows the file was created with the client's rights, not root's.
  EXPECT_EQ(st.st_uid, kNobody);
  std::ifstream in(saved, std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(got == expected_);
}

}  // namespace
