// The picture decoding child behind its wall, as a hostile process of the
// decoders' old identity (nobody) would try it while the child holds a
// picture from the medium: its memory and maps cannot be read, it cannot be
// traced or signalled, it shares its identity with no other process and
// holds nothing open but its socket.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "scanservice/PictureDecoder.h"

namespace {

using namespace zk::scanservice;
constexpr uid_t kNobody = 65534;

// The child's first system call once it waits for more of its picture.
bool WaitsInRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string nr;
  in >> nr;
  return nr == "0";  // read
}

std::vector<unsigned long> Uids(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::vector<unsigned long> ids(4);
    if (std::sscanf(line.c_str(), "Uid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) == 4) return ids;
  }
  return {};
}

// What a process of uid 65534 gets when it reaches for the child: one bit
// per way in that worked.
int TriesAsNobody(pid_t pid) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t probe = ::fork();
  if (probe == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    int worked = 0;
    const std::string proc = "/proc/" + std::to_string(pid);
    char buf[4096];
    const int maps = ::open((proc + "/maps").c_str(), O_RDONLY);
    if (maps >= 0 && ::read(maps, buf, sizeof buf) > 0) worked |= 1;
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (mem >= 0) worked |= 2;
    if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0) worked |= 4;
    if (::kill(pid, 0) == 0) worked |= 8;
    const int environ = ::open((proc + "/environ").c_str(), O_RDONLY);
    if (environ >= 0) worked |= 16;
    if (::write(pipeFds[1], &worked, sizeof worked) != sizeof worked) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int worked = -1;
  if (::read(pipeFds[0], &worked, sizeof worked) != sizeof worked) worked = -1;
  ::close(pipeFds[0]);
  ::waitpid(probe, nullptr, 0);
  return worked;
}

TEST(DecoderWall, ANobodyProcessCannotReadTraceOrSignalTheDecoderWhileItHoldsAPicture) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the decoder an identity of its own needs root";
  SetPictureDecoderPath(std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokPictureDecoder");
  std::vector<PictureDecoderChild> children;
  for (int i = 0; i < 2; ++i) {
    auto child = StartPictureDecoder(true, false);
    ASSERT_TRUE(child);
    children.push_back(*child);
    // The start of a picture: the child holds it and waits for the rest.
    std::vector<uint8_t> part(4096, 0);
    const uint8_t ftyp[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
    std::copy(std::begin(ftyp), std::end(ftyp), part.begin());
    ASSERT_EQ(::send(child->sock, part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  }
  for (const auto& child : children) {
    // Wait (capped only so a broken child cannot hang the suite) until it
    // has taken its picture's first bytes and waits in read.
    for (int i = 0; i < 60000 && !WaitsInRead(child.pid); ++i) ::usleep(5000);
    ASSERT_TRUE(WaitsInRead(child.pid));
    const auto uids = Uids(child.pid);
    ASSERT_EQ(uids.size(), 4u);
    for (unsigned long id : uids) {
      EXPECT_NE(id, 0u);
      EXPECT_NE(id, kNobody);
      EXPECT_EQ(id, uids[0]);
    }
    // Not dumpable: its /proc files are root's, not its own.
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(child.pid) + "/mem").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the decoder is dumpable";
    EXPECT_EQ(TriesAsNobody(child.pid), 0) << "1 maps, 2 mem, 4 ptrace, 8 signal, 16 environ";
    // Nothing open but its socket.
    std::set<std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd"))
      fds.insert(e.path().filename().string());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1"}));
  }
  // No two decoders share an identity.
  EXPECT_NE(Uids(children[0].pid), Uids(children[1].pid));
  for (const auto& child : children) EndPictureDecoder(child, true);
}

}  // namespace
