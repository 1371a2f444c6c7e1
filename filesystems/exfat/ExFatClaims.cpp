/*
 * Turns exFAT entry-set timestamps into hundredths of a second and records which deleted owners
 * claim which clusters, so that a claim by a later owner can be found. LastWritten gives each
 * owner its stamp. Add stores the owner and splits its cluster list into runs of consecutive
 * clusters, filed by 64-cluster block. TakenLater then scans only the queried cluster's block for
 * a run of another owner whose stamp is no earlier. Runs refer to owners by their index in
 * m_Owners, which is only ever appended to.
 */
#include "filesystems/exfat/ExFatClaims.h"

#include <algorithm>

#include "filesystems/exfat/ExFatLayout.h"

namespace zk::exfat {

namespace {

// Days from 1980-01-01 to the given date (proleptic Gregorian).
int64_t DaysSince1980(int year, int month, int day) {
  // Worked through for 1980-03-01: y=1980, era=4, yoe=380, mp=0, doy=0, doe=138792, and
  // 4*146097+138792-723120 gives 60, which is 31 January days plus 29 February days.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + doe - 723120;  // 1980-01-01 is day 723120 of this count
}

int64_t Stamp(zk::fs::Bytes set, std::size_t timeAt, std::size_t dateAt, std::size_t tenMsAt,
              std::size_t utcAt) {
  using zk::fs::Le16;
  using zk::fs::Le8;
  const uint16_t date = Le16(set, dateAt), time = Le16(set, timeAt);
  // The year field is the 7 bits above bit 9. Month is forced into 1..12 and day to at least 1, so
  // a zeroed date still gives a valid day.
  const int64_t days = DaysSince1980(1980 + (date >> 9), std::clamp((date >> 5) & 0x0F, 1, 12),
                                     std::max(date & 0x1F, 1));
  // Hours sit in the top 5 bits, minutes in the next 6, and the low 5 bits count two-second steps.
  const int64_t seconds = days * 86400 + int64_t(time >> 11) * 3600 + int64_t((time >> 5) & 0x3F) * 60 +
                          int64_t(time & 0x1F) * 2;
  int64_t cs = seconds * 100 + std::min<int64_t>(Le8(set, tenMsAt), 199);
  const uint8_t utc = Le8(set, utcAt);
  if (utc & 0x80) {
    // Signed quarters of an hour east of UTC.
    const int quarters = (utc & 0x40) ? int(utc & 0x7F) - 128 : int(utc & 0x7F);
    cs -= int64_t(quarters) * 15 * 60 * 100;
  }
  return cs;
}

}  // namespace

int64_t LastWritten(zk::fs::Bytes set) {
  return std::max(Stamp(set, kSetCreatedTime, kSetCreatedDate, kSetCreated10ms, kSetCreatedUtc),
                  Stamp(set, kSetModifiedTime, kSetModifiedDate, kSetModified10ms, kSetModifiedUtc));
}

void ClusterClaims::AddRun(uint32_t first, uint32_t count, uint32_t owner) {
  // Split at block bounds so that a lookup reads one block's runs only.
  uint64_t c = first;
  // The end is computed in 64 bits so that first+count cannot wrap past 2^32.
  const uint64_t end = uint64_t(first) + count;
  while (c < end) {
    // Example: first=60 and count=10 give block 0 the run {60,4} and block 1 the run {64,6}.
    const uint64_t blockEnd = ((c >> kBlockShift) + 1) << kBlockShift;
    const uint64_t stop = std::min(end, blockEnd);
    m_Blocks[uint32_t(c >> kBlockShift)].push_back({uint32_t(c), uint32_t(stop - c), owner});
    c = stop;
  }
}

void ClusterClaims::Add(const Owner& owner, const std::vector<uint32_t>& clusters) {
  // An empty list adds no owner, so Empty stays true.
  if (clusters.empty()) return;
  const uint32_t index = uint32_t(m_Owners.size());
  m_Owners.push_back(owner);
  std::size_t i = 0;
  while (i < clusters.size()) {
    std::size_t j = i + 1;
    while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
    AddRun(clusters[i], uint32_t(j - i), index);
    i = j;
  }
}

bool ClusterClaims::TakenLater(uint32_t cluster, const Owner& self) const {
  const auto it = m_Blocks.find(cluster >> kBlockShift);
  if (it == m_Blocks.end()) return false;
  for (const Run& r : it->second) {
    if (cluster < r.first || cluster - r.first >= r.count) continue;
    const Owner& o = m_Owners[r.owner];
    // Owners compare by first, size and stamp, so an identical record added twice counts as self.
    if (o == self) continue;
    // An equal stamp counts as taken, because neither owner can be said to be older.
    if (o.stamp >= self.stamp) return true;
  }
  return false;
}

}  // namespace zk::exfat
