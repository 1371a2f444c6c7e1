// Where the disks of the DiskArbitration stand-in come from.
//
// A source answers a snapshot of the disks it sees right now: one entry per
// whole disk and per partition, each with the description dictionary the
// session hands out and the raw window that "/dev/r" + BSD name reads. A
// source that can notice changes by itself calls the change block (from any
// thread); the session then takes a new snapshot on the main queue. The
// session also rescans every few seconds, so a missed event is seen late,
// never lost.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/PropertyList.h"

namespace zk {

struct DiskEntry {
  std::string bsdName;       // "disk3" or "disk3s1"
  std::string wholeBsdName;  // the whole disk's name; equal to bsdName for a whole disk
  PlistValue description;    // dictionary under the DA description keys
  RawSource raw;             // what the raw device of bsdName reads
  std::string mountPoint;    // where the volume is mounted; empty when not
};

class DiskSource {
 public:
  virtual ~DiskSource() = default;
  virtual std::vector<DiskEntry> Scan() = 0;
  // Starts noticing changes; `changed` may be called from any thread.
  virtual void StartWatching(std::function<void()> changed) { (void)changed; }
  virtual void StopWatching() {}
};

}  // namespace zk
