// Which deleted files and folders of an exFAT volume claim which clusters,
// and when each was last written. A deleted file's clusters may have gone to
// a file deleted after it: the allocation bitmap calls them free, yet they
// hold the later file's bytes. The claims tell such clusters apart.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "filesystems/ByteReader.h"

namespace zk::exfat {

// When the entry set's file was last created or written, in hundredths of a
// second (UTC where the set gives its offset from UTC); the later of the two,
// since a copy that keeps its source's modification time is still created
// when its clusters are taken.
int64_t LastWritten(zk::fs::Bytes set);

class ClusterClaims {
 public:
  struct Owner {
    uint32_t first = 0;
    uint64_t size = 0;
    int64_t stamp = 0;
    bool operator==(const Owner&) const = default;
  };

  // owner claims the clusters (any order; runs of neighbours are kept as one).
  void Add(const Owner& owner, const std::vector<uint32_t>& clusters);
  // Whether cluster is claimed by another owner written no earlier than
  // self: its bytes are that owner's, or nobody can tell whose they are.
  bool TakenLater(uint32_t cluster, const Owner& self) const;
  bool Empty() const { return m_Owners.empty(); }

 private:
  static constexpr uint32_t kBlockShift = 6;  // 64 clusters a block: few runs to look through
  struct Run {
    uint32_t first;
    uint32_t count;
    uint32_t owner;
  };
  void AddRun(uint32_t first, uint32_t count, uint32_t owner);

  std::vector<Owner> m_Owners;
  std::unordered_map<uint32_t, std::vector<Run>> m_Blocks;
};

}  // namespace zk::exfat
