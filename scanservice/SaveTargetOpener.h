// Creates the file a service-side save writes into, with the rights of the
// client that asked for it: the service may run as root, its client need not.
// The file is made new under a temporary name in the destination folder and
// gets its real name only once the save has written, flushed and closed it;
// a save that fails removes it. When the service has more rights than the
// client, a child process that has taken on the client's user, group and
// groups does all three: it creates the file, hands the open descriptor back
// over a socket (SCM_RIGHTS), and then names or removes it when told (and
// removes it when the service goes away without telling). So a client can
// create, name and remove files only where it could itself. A file on the
// device being recovered from is refused (writing there would destroy what
// is recovered).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/xpc/XPCListener.h"

namespace zk::scanservice {

class SaveTargetOpener {
 public:
  explicit SaveTargetOpener(zk::xpc::XPCPeerCredentials client);

  enum class Failure { None, Refused, SourceDevice, CannotCreate };

  // A file made by Open, under its temporary name until Publish; removed
  // when it is dropped unpublished.
  class File {
   public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Gives the file (written, flushed and closed) its name: the folder's
    // first free one, or the save path itself, never replacing anything.
    // 0 and *path set, or an errno (the file is then removed).
    int Publish(std::string* path);
    // Removes the file.
    void Discard();
    // Where the file is until it is named.
    const std::string& TemporaryPath() const { return temporary_; }

   private:
    friend class SaveTargetOpener;
    File() = default;
    struct Local;
    std::unique_ptr<Local> local_;  // made here: the folder and the names
    int socket_ = -1;               // made by a child acting as the client
    pid_t child_ = -1;
    bool ended_ = false;
    bool folder_ = false;  // named into the folder savePath_, else savePath_ itself
    std::string savePath_, name_, temporary_;
  };

  struct Target {
    int fd = -1;  // open for writing on the new file; -1 on failure
    std::unique_ptr<File> file;
    Failure failure = Failure::None;
  };

  // savePath is an existing folder (the file is named into it as name, or
  // the first free name when that is taken: "name(1).ext", ..., the
  // recovery's one rule) or the absolute path of the new file (never one
  // that exists). name is reduced to one clean component first. Folders on
  // the devices in refused are not written to.
  Target Open(const std::string& savePath, const std::string& name, const std::vector<dev_t>& refused) const;

  // The devices a save of data read from bsdName must not write to: its
  // block device and, for a whole disk, each of its partitions. Image files
  // give none (the image itself is never a new file).
  static std::vector<dev_t> SourceDevices(const std::string& bsdName);

 private:
  zk::xpc::XPCPeerCredentials client_;
};

}  // namespace zk::scanservice
