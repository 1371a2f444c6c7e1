// Creates the file a service-side save writes into, with the rights of the
// client that asked for it: the service may run as root, its client need not.
// When the service has more rights than the client, a short-lived child
// process takes on the client's user, group and groups, creates the file and
// hands the open descriptor back over a socket (SCM_RIGHTS); so a client can
// create files only where it could itself. A file on the device being
// recovered from is refused (writing there would destroy what is recovered).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/xpc/XPCListener.h"

namespace zk::scanservice {

class SaveTargetOpener {
 public:
  explicit SaveTargetOpener(zk::xpc::XPCPeerCredentials client);

  enum class Failure { None, Refused, SourceDevice, CannotCreate };

  struct Target {
    int fd = -1;        // open for writing, new; -1 on failure
    std::string path;   // the file created
    Failure failure = Failure::None;
  };

  // savePath is an existing folder (the file goes into it under name, or the
  // first free name when that is taken: "name(1).ext", ..., the recovery's
  // one rule) or the absolute path of the new file (never one that exists).
  // name is reduced to one clean component first. Folders on the devices in refused are not written
  // to.
  Target Open(const std::string& savePath, const std::string& name, const std::vector<dev_t>& refused) const;

  // The devices a save of data read from bsdName must not write to: its
  // block device and, for a whole disk, each of its partitions. Image files
  // give none (the image itself is never a new file).
  static std::vector<dev_t> SourceDevices(const std::string& bsdName);

 private:
  zk::xpc::XPCPeerCredentials client_;
};

}  // namespace zk::scanservice
