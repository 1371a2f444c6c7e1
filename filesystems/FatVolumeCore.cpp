/*
 * Holds what the FAT16, FAT32 and exFAT readers share: the per-kind limits, the raw device, sanity
 * checks on the boot-sector layout, cluster reads, and chain and path walks. A reader opens the
 * device and sets the layout fields. It checks them with LayoutFits and FatsBeginWithMediaEntry,
 * then calls Opened to configure the FatChain and mark the volume open, or Refuse to close it. The
 * cluster, chain and path calls all return failure until Opened has run.
 */
#include "filesystems/FatVolumeCore.h"

#include "filesystems/WideString.h"

namespace zk::fs {

// Returns one of three static tables, and any kind not named falls to the exFAT one. maxClusters
// bounds LayoutFits and lastNext bounds the path walk's cluster range.
const FatKindTable& KindTable(FatKind kind) {
  // kind, most clusters, last next, fixed root, high word, fold case,
  // folder extension, path below root, FAT entry bytes
  static const FatKindTable kFat16{FatKind::Fat16, 0xFFF4, 0xFFEF, true, false, false, false, true, 2};
  static const FatKindTable kFat32{FatKind::Fat32, 0x0FFFFFF5, 0x0FFFFFEF, false, true, true, true, true, 4};
  static const FatKindTable kExFat{FatKind::ExFat, 0xFFFFFFF5, 0xFFFFFFF6, false, false, false, false, false, 4};
  switch (kind) {
    case FatKind::Fat16: return kFat16;
    case FatKind::Fat32: return kFat32;
    case FatKind::ExFat: break;
  }
  return kExFat;
}

FatVolumeCore::FatVolumeCore(FatKind kind, const std::wstring& rootPath)
    : m_Kind(KindTable(kind)), m_RootPath(rootPath) {}

FatVolumeCore::~FatVolumeCore() { Close(); }

void FatVolumeCore::Close() {
  m_Raw.Close();
  m_IsOpen = false;
}

// Callers pass offsets relative to the volume, and GetBaseOffset is added to make them device
// offsets.
bool FatVolumeCore::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) {
  return m_Raw.ReadAt(offset + GetBaseOffset(), buffer, count);
}

// A second open while open is refused. For "disk2s1" the recorded path is /dev/rdisk2s1.
bool FatVolumeCore::OpenDevice(const std::string& bsdName) {
  if (m_IsOpen) return false;
  m_DevicePath = "/dev/r" + bsdName;
  return m_Raw.Open(bsdName);
}

// Lets a reader's checks end with return Refuse(), which closes the device and reports failure.
bool FatVolumeCore::Refuse() {
  Close();
  return false;
}

bool FatVolumeCore::Opened(uint64_t fatBytes) {
  // Cluster numbering starts at 2, so a volume of 1000 clusters has 1001 as its highest cluster.
  m_Fat.Configure(&m_Raw, m_Kind.kind, GetBaseOffset() + m_FatOffset, fatBytes, uint64_t(m_ClusterCount) + 1);
  m_IsOpen = true;
  return true;
}

bool FatVolumeCore::LayoutFits(uint32_t bytesPerSector, uint32_t sectorsPerCluster, uint64_t fatBytes,
                               uint64_t volumeBytes) {
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return false;
  if (!powerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128) return false;
  // The cluster size set by the reader must match sectors times bytes per sector, and data must
  // start inside the volume.
  if (m_ClusterSize != bytesPerSector * sectorsPerCluster || fatBytes == 0 || volumeBytes <= m_DataOffset)
    return false;
  const uint64_t clusters = (volumeBytes - m_DataOffset) / m_ClusterSize;
  if (clusters == 0 || clusters > m_Kind.maxClusters) return false;
  // Entries 0 and 1 are the media entry and the end mark.
  const uint64_t entryBytes = (clusters + 2) * m_Kind.fatEntryBytes;
  if (fatBytes < entryBytes) return false;
  const uint64_t neededSectors = (entryBytes + bytesPerSector - 1) / bytesPerSector;
  // Rejects FATs far larger than needed. For example, with 512-byte sectors and 25600 clusters on
  // FAT32, the entries need 102408 bytes, or 201 sectors, so fatBytes must be at least 102408 and
  // at most 410 sectors.
  if (fatBytes / bytesPerSector > 2 * neededSectors + 8) return false;
  const uint64_t device = m_Raw.DeviceSize();
  // A device size of UINT64_MAX counts as unknown and is accepted.
  return device == UINT64_MAX || GetBaseOffset() + m_DataOffset <= device;
}

bool FatVolumeCore::FatsBeginWithMediaEntry(uint32_t numberOfFats, uint64_t fatBytes) {
  // A media byte of 0xF0 and up, the rest of the entry all ones (the top
  // four bits of a FAT32 entry are reserved).
  const uint32_t n = m_Kind.kind == FatKind::Fat16 ? 2 : 4;
  auto mediaEntryAt = [&](uint64_t offset) {
    uint8_t e[4] = {};
    if (!ReadAt(offset, e, n) || e[0] < 0xF0 || e[1] != 0xFF) return false;
    return n == 2 || (e[2] == 0xFF && (e[3] & 0x0F) == 0x0F);
  };
  // Only the first FAT is checked when there are one or two. The copies are checked only when
  // there are more than two.
  if (numberOfFats == 0 || !mediaEntryAt(m_FatOffset)) return false;
  if (numberOfFats <= 2) return true;
  for (uint32_t i = 1; i < numberOfFats; ++i)
    if (!mediaEntryAt(m_FatOffset + uint64_t(i) * fatBytes)) return false;
  return true;
}

uint64_t FatVolumeCore::LastClusterOnDevice() {
  return zk::fs::LastClusterOnDevice(m_Raw.DeviceSize(), GetBaseOffset() + m_DataOffset, m_ClusterSize);
}

bool FatVolumeCore::GetFatEntry(uint32_t cluster, uint32_t* entry) {
  if (!m_IsOpen || !entry) return false;
  return m_Fat.Entry(cluster, entry);
}

bool FatVolumeCore::ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count) {
  if (cluster < 2 || cluster > MaxCluster() || !buffer || count == 0 || !m_IsOpen) return false;
  // Cluster 2 starts at m_DataOffset, so with 4096-byte clusters cluster 5 is read at m_DataOffset
  // + 12288, for count bytes.
  return ReadAt(m_DataOffset + uint64_t(cluster - 2) * m_ClusterSize, buffer, count);
}

bool FatVolumeCore::GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t size) {
  list.clear();
  if (!m_IsOpen) return false;
  // A size of 0 sets no length limit other than the volume's own size.
  return m_Fat.Chain(start, list, size ? ClustersOf(size) : 0);
}

std::optional<bool> FatVolumeCore::FatSaysFree(uint32_t cluster) {
  uint32_t e = 0;
  if (!m_Fat.Entry(cluster, &e)) return std::nullopt;
  // A zero entry means free. An unreadable entry gives nullopt, matching FatChain::FreeTest.
  return e == 0;
}

uint64_t FatVolumeCore::DeletedRun(uint32_t start, uint64_t size, const FatChain::FreeTest& isFree,
                                   std::vector<uint32_t>* list, uint64_t* inUse) {
  if (list) list->clear();
  if (inUse) *inUse = 0;
  if (!m_IsOpen) return 0;
  // The size in bytes is turned into a cluster count before the walk.
  return m_Fat.DeletedRun(start, ClustersOf(size), isFree, list, inUse);
}

// All or nothing: 100 only when the chain reads without breaking and has exactly as many clusters
// as the size needs, otherwise 0.
int FatVolumeCore::LiveChainPercent(uint32_t start, uint64_t size) {
  std::vector<uint32_t> list;
  return (GetFileClusterList(start, list, size) && list.size() == ClustersOf(size)) ? 100 : 0;
}

// Gives the cluster of the folder at path, or -1. The first m_RootPath.size() characters are
// dropped and the rest is cut to kMaxPathComponent characters.
int64_t FatVolumeCore::FindPathWith(const wchar_t* path, uint32_t rootCluster, const FindInFolder& find) {
  if (!path || !m_IsOpen) return -1;
  const std::wstring p(path);
  if (p.size() < m_RootPath.size()) return -1;
  const std::wstring rest = p.substr(m_RootPath.size(), kMaxPathComponent);
  // Kinds without paths below the root resolve only the root itself.
  if (!m_Kind.pathBelowRoot) return rest.empty() ? int64_t(rootCluster) : -1;
  auto inRange = [this](int64_t c) { return c >= 2 && c <= int64_t(m_Kind.lastNext); };
  // The fixed root area has no cluster to name.
  if (rest.empty()) return !m_Kind.fixedRoot && inRange(rootCluster) ? int64_t(rootCluster) : -1;
  const wchar_t* cursor = rest.c_str();
  wchar_t component[kMaxPathComponent + 1];
  bool inRootArea = m_Kind.fixedRoot;
  // With a fixed root area, the first lookup runs in that area with cluster 0, and later ones run
  // in real clusters.
  int64_t cluster = inRootArea ? 0 : int64_t(rootCluster);
  while (*cursor) {
    if (!inRootArea && !inRange(cluster)) return -1;
    if (takePathComponent(cursor, component) == 0) return -1;
    // find maps a folder and a name to the next cluster. For "a\b" on FAT32 from root 2, it might
    // give 17 for "a", then 40 for "b".
    cluster = find(inRootArea, static_cast<uint32_t>(cluster), component);
    inRootArea = false;
  }
  return inRange(cluster) ? cluster : -1;
}

}  // namespace zk::fs
