#include "scanservice/carver/Carver.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace zk::carve {

std::set<std::string> FamiliesOf(const std::string& familyList) {
  std::set<std::string> out;
  std::size_t from = 0;
  while (from <= familyList.size()) {
    std::size_t comma = familyList.find(',', from);
    if (comma == std::string::npos) comma = familyList.size();
    const std::string name = familyList.substr(from, comma - from);
    from = comma + 1;
    if (name.empty()) continue;
    out.insert(name);
    // The office formats of today are ZIP packages.
    if (name == "FILE_TYPE_OFFICE") out.insert("FILE_TYPE_ZIP");
  }
  return out;
}

std::optional<DeepScanPlan> PlanDeepScan(uint64_t deviceSize, int64_t scanBlockSize, uint64_t start, uint64_t offset,
                                         uint64_t end, std::string* error) {
  if (scanBlockSize <= 0 || scanBlockSize > kMaxScanBlockSize) {
    if (error) *error = kBadScanBlockText;
    return std::nullopt;
  }
  DeepScanPlan plan;
  plan.blockSize = static_cast<uint32_t>(scanBlockSize);
  plan.start = start;
  plan.end = std::min(end, deviceSize);
  plan.range = plan.end > start ? plan.end - start : 0;
  plan.resume = std::min(offset, plan.range);
  return plan;
}

namespace {

// One format's length rule at p, bounded by the family's maximum and the
// device; nullopt unless it gives a length that fits.
std::optional<Carved> Measure(const CarveFormat& f, CarveSource& source, uint64_t p) {
  const uint64_t size = source.Size();
  const uint64_t limit = size - p > f.maxLength ? p + f.maxLength : size;
  auto hit = f.measure(source, p, limit);
  // A length that runs past the device would send the sweep backwards.
  if (hit && hit->length > 0 && hit->length <= limit - p) return hit;
  return std::nullopt;
}

// Ends a hit of a yielding format where another format's file begins on a
// block boundary inside it.
void CutAtNextFile(const CarveFormat& self, CarveSource& source, const std::vector<const CarveFormat*>& formats,
                   uint64_t p, Carved& hit, uint64_t blockSize) {
  uint8_t head[kHeadBytes];
  for (uint64_t q = p + blockSize; q < p + hit.length; q += blockSize) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kHeadBytes, source.Size() - q));
    if (!source.Get(q, head, n)) return;
    for (const CarveFormat* f : formats) {
      if (f == &self || !f->match(head, n)) continue;
      if (Measure(*f, source, q)) {
        hit.length = q - p;
        return;
      }
    }
  }
}

}  // namespace

Carver::Carver(CarveSource::ReadFn read, uint64_t deviceSize, Options options)
    : read_(std::move(read)), deviceSize_(deviceSize), options_(std::move(options)) {
  if (options_.blockSize == 0) options_.blockSize = 512;
  options_.readBytes = std::max<std::size_t>(options_.readBytes / options_.blockSize, 1) * options_.blockSize;
  options_.end = std::min(options_.end, deviceSize_);
}

void Carver::Run(const Advance& advance, const std::function<bool()>& stop, const std::function<void()>& paused) {
  std::vector<const CarveFormat*> formats;
  for (const CarveFormat& f : CarveFormats())
    if (options_.families.empty() || options_.families.count(f.family) ||
        (f.family2 && options_.families.count(f.family2)))
      formats.push_back(&f);

  // The formats worth trying for each first byte of a block, in their order.
  std::vector<const CarveFormat*> byLead[256];
  for (const CarveFormat* f : formats)
    for (int b = 0; b < 256; ++b)
      if (f->leads.empty() || f->leads.find(static_cast<char>(b)) != std::string_view::npos) byLead[b].push_back(f);
  const uint64_t bs = options_.blockSize;
  const uint64_t start = options_.start;
  const uint64_t end = std::min(options_.end, deviceSize_);
  auto alignUp = [bs](uint64_t v) { return (v + bs - 1) / bs * bs; };
  uint64_t pos = alignUp(start + options_.resume);
  // Length rules read through this source; once stopped it reads nothing, so
  // a long walk gives up at its next window instead of running to its end.
  CarveSource measure(
      [this, &stop](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t { return stop() ? 0 : read_(off, buf, n); },
      deviceSize_);
  std::vector<uint8_t> buffer(options_.readBytes + kLookaheadBytes);
  const auto began = std::chrono::steady_clock::now();
  uint64_t readSoFar = 0;
  // Keeps the reading under the rate limit; false when stopped meanwhile.
  auto throttle = [&](uint64_t bytes) {
    if (options_.maxBytesPerSecond == 0) return true;
    readSoFar += bytes;
    const auto due = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(double(readSoFar) / double(options_.maxBytesPerSecond)));
    while (std::chrono::steady_clock::now() < due) {
      if (stop()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };

  while (pos < end) {
    if (stop()) return;
    paused();
    if (stop()) return;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), deviceSize_ - pos));
    const std::size_t got = read_(pos, buffer.data(), want);
    if (got == 0) break;
    if (!throttle(got)) return;
    const uint64_t blockEnd = std::min<uint64_t>({pos + std::min<uint64_t>(got, options_.readBytes), end});
    measure.Lend(pos, buffer.data(), got);
    // Test every boundary of the block; after a hit go on behind its end,
    // still inside this block when it ends there.
    uint64_t p = pos;
    while (p < blockEnd) {
      const uint8_t* head = buffer.data() + (p - pos);
      const std::size_t avail = std::min<std::size_t>(kLookaheadBytes, got - (p - pos));
      std::optional<Carved> hit;
      const CarveFormat* found = nullptr;
      bool measured = false;
      for (const CarveFormat* f : byLead[head[0]]) {
        if (!f->match(head, avail)) continue;
        measured = true;
        hit = Measure(*f, measure, p);
        found = f;
        if (hit) break;
      }
      if (hit && found->yields) CutAtNextFile(*found, measure, formats, p, *hit, bs);
      if (measured && stop()) return;  // a walk cut short by the stop measured nothing
      if (!hit) {
        p += bs;
        continue;
      }
      const uint64_t next = alignUp(p + hit->length);
      advance(std::min(next, end) - start, hit, p);
      p = next;
      if (stop()) return;
    }
    if (p == blockEnd) advance(blockEnd - start, std::nullopt, 0);
    pos = p;
  }
}

}  // namespace zk::carve
