/*
 * Writes and reads the JSON device map without following symbolic links. OpenOwnFolder walks a
 * path one component at a time, starting from the root or the working folder. Each step uses
 * openat with O_NOFOLLOW on the parent's descriptor and makes missing folders, and the last folder
 * must be the caller's own. WriteDeviceMapFile then writes through that descriptor's /proc/self/fd
 * name. ReadDeviceMapFile opens the file without following links and, when running as root,
 * accepts only a root-owned file no one else may write.
 */
#include "platform/xpc/DeviceMapFile.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/foundation/Files.h"

namespace zk::xpc {

namespace {

// Empty components are skipped: "/a//b/" gives "a" and "b".
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > i) parts.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// errno is set after close, so close cannot overwrite the error being reported.
int Fail(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

int OpenOwnFolder(const std::string& path, bool makePrivate) {
  if (path.empty()) return Fail(-1, EINVAL);
  int fd = ::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (const std::string& name : Components(path)) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means another process made the folder between the two calls, and the second openat
      // then opens it.
      if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) return Fail(fd, errno);
      next = ::openat(fd, name.c_str(), kFlags);
    }
    if (next < 0) {
      // O_DIRECTORY speaks first: tell a link from a file.
      struct stat st {};
      const int error = errno;
      const bool link = error == ENOTDIR && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      return Fail(fd, link ? ELOOP : error);
    }
    ::close(fd);
    fd = next;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(fd, errno);
  // Only the last folder's owner is checked. makePrivate clears the group and other bits: mode
  // 0755 has 055 set, so it becomes 0700.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Fail(fd, EPERM);
  if (makePrivate && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return Fail(fd, errno);
  return fd;
}

bool WriteDeviceMapFile(const std::string& path, const DeviceMap& map) {
  Json::Value root(Json::objectValue);
  for (const auto& [name, src] : map) {
    Json::Value e(Json::objectValue);
    e["path"] = src.path;
    e["offset"] = Json::UInt64(src.offset);
    e["length"] = Json::UInt64(src.length);
    e["blockSize"] = Json::UInt(src.blockSize);
    root[name] = e;
  }
  Json::StreamWriterBuilder b;
  const std::string text = Json::writeString(b, root);

  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  // For "/m.json" the folder is "/", for "m.json" it is ".", and "dir/" has an empty name and
  // fails above.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = OpenOwnFolder(folder, false);
  if (dir < 0) return false;
  // The folder is named through the descriptor that was checked, so no
  // name on the way to it can be swapped for a link in the meantime.
  const bool ok = zk::WriteFileAtomically("/proc/self/fd/" + std::to_string(dir) + "/" + name, text, 0600);
  ::close(dir);
  return ok;
}

bool ReadDeviceMapFile(const std::string& path, DeviceMap* map) {
  // O_NONBLOCK keeps open from waiting on a FIFO, which the S_ISREG check then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Root opens every path the map names: only a map nobody else could
  // have written is taken.
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (::geteuid() != 0 || (st.st_uid == 0 && (st.st_mode & 022) == 0));
  std::string text;
  if (trusted) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Reading stops once more than 64 MiB (67,108,864 bytes) have been read.
      if (text.size() > (64u << 20)) break;
    }
  }
  ::close(fd);
  if (!trusted) return false;
  Json::CharReaderBuilder b;
  Json::Value root;
  std::string errors;
  std::istringstream is(text);
  if (!Json::parseFromStream(b, is, &root, &errors) || !root.isObject()) return false;
  // The caller's map is cleared only after a successful parse, so a failed read leaves it as it
  // was.
  map->clear();
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& e = root[name];
    if (!e.isObject() || !e["path"].isString() || e["path"].asString().empty()) continue;
    zk::RawSource src;
    src.path = e["path"].asString();
    // A missing or non-integral field keeps RawSource's default.
    if (e["offset"].isIntegral()) src.offset = e["offset"].asUInt64();
    if (e["length"].isIntegral()) src.length = e["length"].asUInt64();
    if (e["blockSize"].isIntegral()) src.blockSize = e["blockSize"].asUInt();
    (*map)[name] = src;
  }
  return true;
}

}  // namespace zk::xpc
