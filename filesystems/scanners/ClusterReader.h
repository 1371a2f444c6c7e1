// Reads the clusters of a directory or of a sweep in large reads: cluster
// numbers that follow each other on the volume are fetched with one read.
// Clusters are kept in a window in the order of the list, so the cluster
// before and the cluster after a given one lie next to it in memory. A
// cluster that cannot be read is kept as zeros and reported as not read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "filesystems/ByteReader.h"

namespace zk::scanners {

template <typename Volume>
class ClusterReader {
 public:
  // at(j) is the cluster number of list entry j, for j below count.
  // windowBytes bounds the memory of the window (at least three clusters).
  ClusterReader(Volume& volume, std::size_t count, std::function<uint32_t(std::size_t)> at,
                std::size_t windowBytes)
      : m_Volume(volume), m_Count(count), m_At(std::move(at)), m_ClusterSize(volume.ClusterSize()) {
    const std::size_t cs = std::max<std::size_t>(m_ClusterSize, 1);
    m_Batch = std::max<std::size_t>(3, windowBytes / cs);
    m_Batch = std::min(m_Batch, count + 1);
  }

  std::size_t Count() const { return m_Count; }
  uint32_t ClusterAt(std::size_t j) const { return m_At(j); }

  // Makes entries j - 1, j and j + 1 (where they exist) available.
  void Ensure(std::size_t j) {
    const std::size_t lo = j > 0 ? j - 1 : 0;
    const std::size_t hi = std::min(j + 2, m_Count);
    if (m_Loaded > 0 && lo >= m_Base && hi <= m_Base + m_Loaded) return;
    Load(lo);
  }
  // After Ensure(j): whether entry j was read, and its bytes.
  bool Ok(std::size_t j) const { return j >= m_Base && j < m_Base + m_Loaded && m_Ok[j - m_Base]; }
  zk::fs::Bytes Cluster(std::size_t j) const { return Span(j, j + 1); }
  // Entries [from, to) as one span (they must be loaded).
  zk::fs::Bytes Span(std::size_t from, std::size_t to) const {
    if (from < m_Base || to > m_Base + m_Loaded || from >= to) return {};
    return zk::fs::Bytes(m_Buffer.data() + (from - m_Base) * m_ClusterSize, (to - from) * m_ClusterSize);
  }
  bool Loaded(std::size_t j) const { return j >= m_Base && j < m_Base + m_Loaded; }

 private:
  void Load(std::size_t start) {
    m_Base = start;
    m_Loaded = std::min(m_Batch, m_Count - start);
    m_Buffer.assign(m_Loaded * std::size_t(m_ClusterSize), 0);
    m_Ok.assign(m_Loaded, 0);
    std::size_t i = 0;
    while (i < m_Loaded) {
      const uint32_t first = m_At(start + i);
      std::size_t run = 1;
      while (i + run < m_Loaded && m_At(start + i + run) == first + run) ++run;
      uint8_t* p = m_Buffer.data() + i * m_ClusterSize;
      if (m_ClusterSize > 0 && m_Volume.ReadCluster(first, p, uint32_t(run * m_ClusterSize))) {
        std::fill(m_Ok.begin() + i, m_Ok.begin() + i + run, 1);
      } else if (run > 1) {
        // One cluster at a time, so that a bad one costs only itself.
        for (std::size_t k = 0; k < run; ++k) {
          uint8_t* q = p + k * m_ClusterSize;
          if (m_Volume.ReadCluster(first + uint32_t(k), q, m_ClusterSize))
            m_Ok[i + k] = 1;
          else
            std::memset(q, 0, m_ClusterSize);
        }
      } else {
        std::memset(p, 0, m_ClusterSize);
      }
      i += run;
    }
  }

  Volume& m_Volume;
  std::size_t m_Count;
  std::function<uint32_t(std::size_t)> m_At;
  uint32_t m_ClusterSize;
  std::size_t m_Batch = 3;
  std::size_t m_Base = 0;
  std::size_t m_Loaded = 0;
  std::vector<uint8_t> m_Buffer;
  std::vector<uint8_t> m_Ok;
};

}  // namespace zk::scanners
