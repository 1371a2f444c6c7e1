// BSD-style names for the disks of this run: whole disks "disk<N>" in the
// order they are first seen, partitions "disk<N>s<P>" with the partition
// number. A device or image keeps its number for the whole run, also when
// it goes away and comes back.
#pragma once

#include <string>

namespace zk {

class DiskNames {
 public:
  // The whole-disk name for a key (a device node or an image file path).
  static std::string WholeName(const std::string& key);
  static std::string PartitionName(const std::string& wholeName, int partitionNumber);
  // "disk12s5" -> "disk12", "disk3" -> "disk3"; empty when the text does not
  // begin with "disk" and a digit.
  static std::string WholePart(const std::string& bsdName);
  // The unit number of "disk<N>..." (-1 when there is none).
  static int Unit(const std::string& bsdName);
  // Tests only: forget every number handed out.
  static void ResetForTesting();
};

}  // namespace zk
