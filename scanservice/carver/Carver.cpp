#include "scanservice/carver/Carver.h"

#include "scanservice/carver/CarveParallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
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
    if (source.Cancelled()) return;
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

// Failed walks of streams (deflate, bzip2) that decoded far before failing,
// shared by the threads of a run. A stream is decoded only from its own
// start, so a candidate of the same format lying well inside such a walk
// (kInside bytes before where it failed) sits inside the same stream: the
// walk's failure is taken for its own instead of decoding the stream again,
// which keeps a device full of starts that never end (every sector a stream
// header, say) to a bounded number of decodes per byte.
//
// Only walks of boundaries the one true sweep tests may decide: a walk of a
// searcher stays pending until the merger passes its boundary (confirmed
// when the true sweep tested it, dropped when that boundary lay inside a
// file it took). A searcher whose candidate lies inside a pending or running
// walk leaves it to the merger, which decides by the confirmed walks alone,
// as one thread would have.
class StreamMemo {
 public:
  static constexpr uint64_t kInside = 64 * 1024;
  enum class Verdict { Walk, Skip, Undecided };

  // Whether format f at q is to be walked; trueSweep: asked by the sweep
  // whose answers count (one thread, or the merger).
  Verdict Check(std::size_t f, uint64_t q, bool trueSweep) {
    std::lock_guard<std::mutex> g(lock_);
    Verdict v = Verdict::Walk;
    auto it = walks_.find(f);
    if (it == walks_.end()) return v;
    for (auto w = it->second.begin(); w != it->second.end() && w->first < q; ++w) {
      if (w->second.reach < q + kInside) continue;
      if (w->second.confirmed) return Verdict::Skip;
      if (!trueSweep) v = Verdict::Undecided;
    }
    return v;
  }
  // A walk of f from p under way (searchers: so that later candidates inside
  // it wait for its end) or ended having decoded to reach.
  void Note(std::size_t f, uint64_t p, uint64_t reach, bool confirmed) {
    std::lock_guard<std::mutex> g(lock_);
    Walk& w = walks_[f][p];
    w.reach = std::max(w.reach, reach);
    w.confirmed = w.confirmed || confirmed;
  }
  // A searcher's walk that ended without a failure worth keeping.
  void Drop(std::size_t f, uint64_t p) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = walks_.find(f);
    if (it == walks_.end()) return;
    auto w = it->second.find(p);
    if (w != it->second.end() && !w->second.confirmed) it->second.erase(w);
  }
  // The merger: the true sweep tested the boundaries [from, to).
  void Confirm(uint64_t from, uint64_t to) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [f, walks] : walks_)
      for (auto w = walks.lower_bound(from); w != walks.end() && w->first < to; ++w) w->second.confirmed = true;
  }
  // The merger has passed below: walks it did not confirm there are void,
  // and walks that cannot reach past it any more are of no further use.
  void Settle(uint64_t below) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [f, walks] : walks_)
      for (auto w = walks.begin(); w != walks.end() && w->first < below;)
        w = !w->second.confirmed || w->second.reach < below ? walks.erase(w) : std::next(w);
  }

 private:
  struct Walk {
    uint64_t reach = 0;
    bool confirmed = false;
  };
  std::mutex lock_;
  std::map<std::size_t, std::map<uint64_t, Walk>> walks_;
};

// The formats of a run and the test at one scan-block boundary, shared by
// every thread of the run (it holds no state a test changes).
class Sweep {
 public:
  Sweep(const std::set<std::string>& families, uint64_t blockSize) : bs_(blockSize) {
    for (const CarveFormat& f : CarveFormats())
      if (families.empty() || families.count(f.family) || (f.family2 && families.count(f.family2)))
        formats_.push_back(&f);
    // The formats worth trying for each first byte of a block, in their order.
    for (const CarveFormat* f : formats_)
      for (int b = 0; b < 256; ++b)
        if (f->leads.empty() || f->leads.find(static_cast<char>(b)) != std::string_view::npos)
          byLead_[b].push_back(f);
  }

  uint64_t AlignUp(uint64_t v) const { return (v + bs_ - 1) / bs_ * bs_; }

  // The file found at p, whose first bytes are head[0, avail); *measured
  // tells whether a length rule ran (and so read through source).
  // memo (may be null): the stream walks of the run; trueSweep: this test
  // counts as the one true sweep's. *undecided: a searcher left the boundary
  // to the merger (nothing found is then to be taken).
  std::optional<Carved> At(CarveSource& source, uint64_t p, const uint8_t* head, std::size_t avail, bool* measured,
                           StreamMemo* memo = nullptr, bool trueSweep = true, bool* undecided = nullptr) const {
    std::optional<Carved> hit;
    const CarveFormat* found = nullptr;
    *measured = false;
    if (undecided) *undecided = false;
    for (const CarveFormat* f : byLead_[head[0]]) {
      if (!f->match(head, avail)) continue;
      const std::size_t index = static_cast<std::size_t>(f - CarveFormats().data());
      if (memo) {
        const StreamMemo::Verdict v = memo->Check(index, p, trueSweep);
        if (v == StreamMemo::Verdict::Skip) continue;
        if (v == StreamMemo::Verdict::Undecided) {
          if (undecided) *undecided = true;
          return std::nullopt;
        }
      }
      *measured = true;
      source.BeginWalk(p);
      walking_ = WalkOf{memo, index, p, trueSweep};
      hit = Measure(*f, source, p);
      walking_ = WalkOf{};
      found = f;
      if (memo && !trueSweep) memo->Drop(index, p);
      if (!hit && undecided && source.GaveUp()) {  // most likely inside an earlier file: the merger decides
        *undecided = true;
        return std::nullopt;
      }
      if (memo && !hit && !source.Cancelled() && source.Reach() >= p + StreamMemo::kInside)
        memo->Note(index, p, source.Reach(), trueSweep);
      if (hit) break;
    }
    if (hit && found->yields) {
      CutAtNextFile(*found, source, formats_, p, *hit, bs_);
      if (undecided && source.GaveUp()) {  // a file it may end at gave up: the merger decides
        *undecided = true;
        return std::nullopt;
      }
    }
    return hit;
  }

  // A searcher's walk under way, published as it decodes (called from the
  // source's cancel check on the walking thread); true once the walk is
  // known to lie inside a failed one the true sweep tested (its result
  // would not be taken).
  static bool Progress(CarveSource& source) {
    const WalkOf& w = walking_;
    if (!w.memo || w.trueSweep) return false;
    if (source.Reach() >= w.at + StreamMemo::kInside) w.memo->Note(w.index, w.at, source.Reach(), false);
    return w.memo->Check(w.index, w.at, false) == StreamMemo::Verdict::Skip;
  }

 private:
  struct WalkOf {
    StreamMemo* memo = nullptr;
    std::size_t index = 0;
    uint64_t at = 0;
    bool trueSweep = true;
  };
  static thread_local WalkOf walking_;
  uint64_t bs_;
  std::vector<const CarveFormat*> formats_;
  std::vector<const CarveFormat*> byLead_[256];
};
thread_local Sweep::WalkOf Sweep::walking_;

}  // namespace

namespace {

// Tells how far a source's walk has read once the walk has run long: a
// second or more. Shorter walks show nothing: the position a run reports
// is where a client goes on from after a restart, and a walk shown past its
// start would be passed over then; only a walk long enough to leave the
// progress standing is worth that.
class WalkWatch {
 public:
  uint64_t Long(const CarveSource& source) {
    const auto now = std::chrono::steady_clock::now();
    if (source.Walks() != walk_) {
      walk_ = source.Walks();
      began_ = now;
      return 0;
    }
    return now - began_ >= std::chrono::seconds(1) ? source.Walked() : 0;
  }

 private:
  uint64_t walk_ = ~uint64_t(0);
  std::chrono::steady_clock::time_point began_{};
};

// A walk asks for the pause as it goes (each time it asks whether it is
// still wanted, twenty times a second at most): a paused scan reads nothing
// more, inside a long walk either.
class PauseCheck {
 public:
  explicit PauseCheck(const std::function<void()>& paused) : paused_(paused) {}
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return;
    paused_();
    last_ = std::chrono::steady_clock::now();
  }

 private:
  const std::function<void()>& paused_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

Carver::Carver(CarveSource::ReadFn read, uint64_t deviceSize, Options options)
    : read_(std::move(read)), deviceSize_(deviceSize), options_(std::move(options)) {
  if (options_.blockSize == 0) options_.blockSize = 512;
  options_.readBytes = std::max<std::size_t>(options_.readBytes / options_.blockSize, 1) * options_.blockSize;
  options_.end = std::min(options_.end, deviceSize_);
}

namespace {

// Keeps the reading under a rate limit; false when stopped meanwhile.
class Throttle {
 public:
  explicit Throttle(uint64_t bytesPerSecond) : rate_(bytesPerSecond), began_(std::chrono::steady_clock::now()) {}
  bool Wait(uint64_t bytes, const std::function<bool()>& stop) {
    if (rate_ == 0) return true;
    read_ += bytes;
    const auto due = began_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(double(read_) / double(rate_)));
    while (std::chrono::steady_clock::now() < due) {
      if (stop()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  uint64_t rate_;
  std::chrono::steady_clock::time_point began_;
  uint64_t read_ = 0;
};

}  // namespace

void Carver::NoteUnreadable(uint64_t from, uint64_t to) {
  if (to <= from) return;
  if (!unreadable_.empty() && unreadable_.back().to >= from) {
    unreadable_.back().to = std::max(unreadable_.back().to, to);
    return;
  }
  unreadable_.push_back(Stretch{from, to});
}

uint64_t Carver::NextReadable(uint64_t from, uint64_t end, const std::function<bool()>& stop) {
  // from does not read. Steps that double find a block that reads (a device
  // that shrank fails to its end in a few reads), then halving finds the
  // first one after from.
  const uint64_t bs = options_.blockSize;
  std::vector<uint8_t> probe(bs);
  auto readable = [&](uint64_t at) { return read_(at, probe.data(), bs) > 0; };
  uint64_t bad = from, good = end;
  for (uint64_t step = bs; !stop();) {
    const uint64_t at = bad + step;
    if (at >= end) break;
    if (readable(at)) {
      good = at;
      break;
    }
    bad = at;
    step *= 2;
  }
  while (good - bad > bs && !stop()) {
    const uint64_t mid = bad + (good - bad) / bs / 2 * bs;
    if (readable(mid)) good = mid;
    else bad = mid;
  }
  return good;
}

uint64_t Carver::UnreadableBytes() const {
  uint64_t total = 0;
  for (const Stretch& s : unreadable_) total += s.to - s.from;
  return total;
}

void Carver::Run(const Advance& advance, const std::function<bool()>& stop, const std::function<void()>& paused) {
  unsigned threads = options_.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t resume = options_.resume;
  unreadable_.clear();
  {
    const uint64_t first = (options_.start + resume + options_.blockSize - 1) / options_.blockSize * options_.blockSize;
    const uint64_t end = std::min(options_.end, deviceSize_);
    work_ = std::make_shared<ScanWork>(first, end > first ? end - first : 0);
  }
  bool inPlace = options_.mapped.data && options_.mapped.faults && options_.maxBytesPerSecond == 0;
  try {
    for (;;) {
      std::optional<uint64_t> cut = threads > 1 ? RunParallel(threads, advance, stop, paused, inPlace)
                                                : RunSerial(advance, stop, paused, inPlace);
      if (!cut || stop()) break;
      options_.resume = *cut - options_.start;
      if (inPlace) {
        // A page could not be read: on from the last position reported, reading.
        inPlace = false;
        continue;
      }
      // The threads met a read that failed: one thread steps over the
      // failing stretch, then the threads take over again behind it.
      cut = RunSerial(advance, stop, paused, false, true);
      if (!cut || stop()) break;
      options_.resume = *cut - options_.start;
    }
  } catch (...) {
    options_.resume = resume;
    throw;
  }
  options_.resume = resume;
}

std::optional<uint64_t> Carver::RunSerial(const Advance& advance, const std::function<bool()>& stop,
                                          const std::function<void()>& paused, bool inPlace, bool handBack) {
  const Sweep sweep(options_.families, options_.blockSize);
  const uint64_t start = options_.start;
  const uint64_t end = std::min(options_.end, deviceSize_);
  uint64_t pos = sweep.AlignUp(start + options_.resume);
  // Length rules read through this source; once stopped it reads nothing, so
  // a long walk gives up at its next window instead of running to its end.
  CarveSource measure(
      [this, &stop](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t { return stop() ? 0 : read_(off, buf, n); },
      deviceSize_);
  const Options::Mapped& mapped = options_.mapped;
  const uint64_t faultsBefore = inPlace ? mapped.faults() : 0;
  if (inPlace)
    measure.ReadInPlace([&](uint64_t off, std::size_t) { return stop() ? nullptr : mapped.data + off; });
  // A long walk asks now and then whether it is still wanted: it shows how
  // far it has read meanwhile.
  WalkWatch watch;
  PauseCheck pause(paused);
  uint64_t shown = 0;
  measure.SetCancel([&] {
    pause();
    const uint64_t walked = std::min(watch.Long(measure), end);
    if (options_.walking && walked > shown && walked > start) {
      shown = walked;
      options_.walking(walked - start);
    }
    return stop();
  });
  const auto finds = std::make_shared<FindMemo>();
  measure.ShareFinds(finds);
  measure.ShareWork(work_);
  StreamMemo streams;
  const std::size_t blockBytes = options_.readBytes + kLookaheadBytes;
  std::vector<uint8_t> buffer(inPlace ? 0 : blockBytes);
  Throttle throttle(options_.maxBytesPerSecond);
  std::size_t readSize = blockBytes;  // smaller where reads fail

  while (pos < end) {
    if (stop()) return std::nullopt;
    paused();
    if (stop()) return std::nullopt;
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(readSize, deviceSize_ - pos));
    const uint8_t* block = inPlace ? mapped.data + pos : buffer.data();
    if (inPlace && mapped.willNeed) mapped.willNeed(pos, pos + want);
    const std::size_t got = inPlace ? want : read_(pos, buffer.data(), want);
    if (got == 0) {
      // A read that fails: smaller reads find where the failing stretch
      // begins; one that fails for a single scan block is noted from there to
      // the next block that reads again, and stepped over.
      if (readSize > options_.blockSize) {
        readSize = std::max<std::size_t>(readSize / 2 / options_.blockSize * options_.blockSize, options_.blockSize);
        continue;
      }
      const uint64_t readable = NextReadable(pos, end, stop);
      NoteUnreadable(pos, readable);
      pos = readable;
      advance(pos - start, std::nullopt, 0);
      continue;
    }
    // Back to whole blocks, by halves, once reads succeed again.
    readSize = std::min(readSize * 2, blockBytes);
    if (!throttle.Wait(got, stop)) return std::nullopt;
    const uint64_t blockEnd = std::min<uint64_t>({pos + std::min<uint64_t>(got, options_.readBytes), end});
    measure.Lend(pos, block, got);
    // Test every boundary of the block; after a hit go on behind its end,
    // still inside this block when it ends there.
    uint64_t p = pos;
    while (p < blockEnd) {
      const std::size_t avail = std::min<std::size_t>(kLookaheadBytes, got - (p - pos));
      bool measured;
      std::optional<Carved> hit = sweep.At(measure, p, block + (p - pos), avail, &measured, &streams);
      if (measured && stop()) return std::nullopt;  // a walk cut short by the stop measured nothing
      if (inPlace && mapped.faults() != faultsBefore) return p;  // tested on zeros: not reported
      if (!hit) {
        p += options_.blockSize;
        continue;
      }
      if (options_.describe) hit->record = options_.describe(p, *hit);
      const uint64_t next = sweep.AlignUp(p + hit->length);
      advance(std::min(next, end) - start, hit, p);
      p = next;
      if (stop()) return std::nullopt;
    }
    if (p == blockEnd) advance(blockEnd - start, std::nullopt, 0);
    if (inPlace && mapped.release) mapped.release(pos, p);
    pos = p;
    streams.Settle(pos);
    finds->Forget(pos);
    if (handBack && pos < end) return pos;
  }
  return std::nullopt;
}

namespace {

// The parallel run: its threads and what they share. The reader lays the
// windows out (WindowPlan), each searcher reads one window at a time and
// sweeps it as if the sweep had entered it at its first boundary, and the
// merger (the calling thread) follows the one true sweep through the
// windows in device order (NextMergeStep), moving the frontier the
// searchers wait on (Frontier) with every step.
class ParallelRun {
 public:
  using Options = Carver::Options;
  using Advance = Carver::Advance;
  ParallelRun(const Options& options, const CarveSource::ReadFn& read, uint64_t deviceSize, unsigned threads,
              const Advance& advance, const std::function<bool()>& stop, const std::function<void()>& paused,
              bool inPlace, uint64_t first, std::shared_ptr<ScanWork> work)
      : options_(options),
        read_(read),
        deviceSize_(deviceSize),
        threads(threads),
        advance(advance),
        stop(stop),
        paused(paused),
        inPlace(inPlace),
        sweep(options.families, options.blockSize),
        bs(options.blockSize),
        start(options.start),
        end(std::min(options.end, deviceSize)),
        first(first),
        mapped(options.mapped),
        faultsBefore(inPlace ? mapped.faults() : 0),
        windowBytes(static_cast<std::size_t>(
            std::max<uint64_t>(std::min<uint64_t>(options.readBytes, Carver::kWindowBytes) / bs, 1) * bs)),
        bufferBytes(windowBytes + kLookaheadBytes),
        plan(first, end, windowBytes, bs),
        frontier(first),
        longWalks(threads),
        work(std::move(work)) {
    // Buffers in flight: enough that the reader runs ahead of the searchers
    // while one of them is on a long walk. In place, windows are spans of
    // the mapping; buffers are then only tokens that bound the windows in
    // flight.
    for (unsigned i = 0; i < threads * 2 + 2; ++i) free.emplace_back(inPlace ? nullptr : new uint8_t[bufferBytes]);
  }

  // Runs the threads to the end of the range, a stop or a failure; the
  // position where a fault ended the run in place, or a read failed.
  std::optional<uint64_t> Run() {
    std::vector<std::thread> pool;
    auto finish = [&] {
      {
        std::lock_guard<std::mutex> g(m);
        quit = true;
        changed.notify_all();
      }
      frontier.End();
      for (std::thread& t : pool) t.join();
      if (failure) std::rethrow_exception(failure);
    };
    try {
      pool.emplace_back([this] { Reader(); });
      for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { Searcher(); });
    } catch (...) {
      finish();
      throw;
    }
    // A failure here (of the caller's advance, say) still ends every thread.
    try {
      Merger();
    } catch (...) {
      finish();
      throw;
    }
    finish();
    return cut;
  }

 private:
  using Found = parallel::Found;
  using Result = parallel::Result;
  using Window = parallel::Window;

  bool faulted() const { return inPlace && mapped.faults() != faultsBefore; }
  std::size_t sourceRead(uint64_t off, uint8_t* buf, std::size_t n) const { return stop() ? 0 : read_(off, buf, n); }
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!failure) failure = e;
      quit = true;
      changed.notify_all();
    }
    frontier.End();
  }
  // The furthest end of the last hit begun before p that reaches past its window.
  uint64_t reachOver(uint64_t p) {
    std::lock_guard<std::mutex> g(reachLock);
    auto it = reaches.lower_bound(p);
    if (it == reaches.begin()) return 0;
    --it;
    return it->second;
  }

  // The reader: lays the windows out, one buffer each, as far as the
  // buffers in flight allow; a pause holds back the next window.
  void Reader() {
    try {
      Throttle throttle(options_.maxBytesPerSecond);
      for (;;) {
        if (stop()) break;
        // A pause holds back the next window only: once every window is laid
        // out the run ends even while paused (it would otherwise stand at
        // its end until resumed).
        bool more;
        {
          std::lock_guard<std::mutex> g(m);
          more = plan.More() && !quit;
        }
        if (more) paused();
        if (stop()) break;
        std::unique_ptr<uint8_t[]> buffer;
        uint64_t pos, laidIn;  // laidIn: the epoch the window is laid out in
        {
          std::unique_lock<std::mutex> lock(m);
          // Past the end: done once every window is read and none moved the rest.
          bool rewound = false;
          changed.wait(lock, [&] {
            rewound = plan.TakeRewound() || rewound;
            return quit || plan.Ended() || rewound || (plan.More() && !free.empty()) ||
                   (!plan.More() && plan.Settled());
          });
          if (quit || !plan.More()) {
            if (quit || plan.Ended() || plan.Settled()) break;
            continue;
          }
          buffer = std::move(free.back());
          free.pop_back();
          pos = plan.NextPos();
          laidIn = plan.Epoch();
        }
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(bufferBytes, deviceSize_ - pos));
        if (!throttle.Wait(want, stop)) {
          std::lock_guard<std::mutex> g(m);
          free.push_back(std::move(buffer));
          break;
        }
        std::lock_guard<std::mutex> g(m);
        // A read that came back short or failed meanwhile voided the windows
        // after its own: this one was laid out on the old plan (at a position
        // past a failed read, under an index the failed window gave back).
        std::unique_ptr<uint8_t[]> unused;
        std::optional<Window> w = plan.LayOut(pos, want, laidIn, std::move(buffer), &unused);
        if (!w) {
          free.push_back(std::move(unused));
          continue;
        }
        queue.push_back(std::move(*w));
        changed.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
    std::lock_guard<std::mutex> g(m);
    readerDone = true;
    changed.notify_all();
  }

  // A searcher: takes the next window, reads it and sweeps it; what it
  // found goes to the merger as the window's result.
  void Searcher() {
    try {
      LongWalk& longWalk = longWalks[walkSlots++ % threads];
      WalkWatch watch;
      uint64_t windowIndex = 0;
      bool clean = false, published = false;  // clean: nothing found in the window before the walk
      uint64_t testing = 0;  // the boundary this searcher's walk is for
      uint64_t seenVersion = ~uint64_t(0), reach = 0;  // reach: over the boundary being tested
      auto covered = [&](uint64_t p) {
        const uint64_t version = reachVersion.load(std::memory_order_acquire);
        if (version != seenVersion) {
          seenVersion = version;
          reach = reachOver(p);
        }
        return reach > p;
      };
      // Whether a walk may read [off, off + n). A walk that has gone far
      // past its own window (sixteen windows) before the true sweep has even
      // reached that window is most likely inside a file found further back
      // (an archive's members each search to its end and beyond): it waits
      // for the true sweep to come this far, then goes on only if its
      // boundary is still needed. Waiting sooner costs more idle searchers
      // than the walks it saves.
      uint64_t windowBegin = 0, farEnough = 0;
      auto needed = [&] { return frontier.Passed() <= testing && !covered(testing) && !stop(); };
      auto mayRead = [&](uint64_t off, std::size_t n) {
        if (!needed()) return false;
        if (off + n <= farEnough || frontier.Passed() >= windowBegin) return true;
        return frontier.WaitFor(windowBegin, stop) && needed();
      };
      CarveSource source(
          [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
            return mayRead(off, n) ? sourceRead(off, buf, n) : 0;
          },
          deviceSize_);
      if (inPlace)
        source.ReadInPlace([&](uint64_t off, std::size_t n) -> const uint8_t* {
          return mayRead(off, n) ? mapped.data + off : nullptr;
        });
      PauseCheck pause(paused);
      source.SetCancel([&] {
        pause();
        if (options_.walking && clean) {
          if (const uint64_t walked = watch.Long(source)) {
            std::lock_guard<std::mutex> g(longWalk.lock);
            longWalk.window = windowIndex;
            longWalk.at = testing;
            longWalk.walked = walked;
            published = true;
          }
        }
        return Sweep::Progress(source) || !needed();
      });
      source.ShareFinds(finds);
      source.ShareWork(work);
      // A walk inside a file that begins at an earlier boundary (the true
      // sweep most likely takes that file and never tests this boundary)
      // gives up, and the boundary goes to the merger untested.
      source.SetEnclosed([&](uint64_t begin) {
        return begin >= start && begin < testing && (begin - start) % bs == 0;
      });
      for (;;) {
        Window w;
        {
          std::unique_lock<std::mutex> lock(m);
          changed.wait(lock, [&] { return quit || !queue.empty() || readerDone; });
          if (quit || queue.empty()) return;
          w = std::move(queue.front());
          queue.pop_front();
        }
        // A pause holds back the window taken before it is read: a paused
        // scan reads and finds nothing more (walks under way wait in their
        // reading). Stopped meanwhile, the window ends the merging.
        paused();
        if (stop()) {
          std::lock_guard<std::mutex> g(m);
          w.got = w.want;  // unread, and found nothing: its result is not valid
          if (plan.ReadBack(w, queue, free) == parallel::WindowPlan::Read::kWhole) {
            Result r;
            r.begin = w.begin;
            r.end = w.end;
            results.emplace(w.index, std::move(r));
          }
          free.push_back(std::move(w.bytes));
          changed.notify_all();
          continue;
        }
        if (inPlace && mapped.willNeed) mapped.willNeed(w.begin, w.begin + w.want);
        w.got = inPlace ? w.want : read_(w.begin, w.bytes.get(), w.want);
        const uint8_t* const bytes = inPlace ? mapped.data + w.begin : w.bytes.get();
        {
          std::lock_guard<std::mutex> g(m);
          const parallel::WindowPlan::Read read = plan.ReadBack(w, queue, free);
          if (read != parallel::WindowPlan::Read::kWhole) changed.notify_all();
          if (read == parallel::WindowPlan::Read::kShort || read == parallel::WindowPlan::Read::kNothing)
            // Every window after this one was laid out wrongly: what was found there is void.
            for (auto it = results.upper_bound(w.index); it != results.end();) it = results.erase(it);
          if (read == parallel::WindowPlan::Read::kVoid || read == parallel::WindowPlan::Read::kNothing) {
            // kNothing: one reader would have ended here.
            free.push_back(std::move(w.bytes));
            continue;
          }
        }
        Result r;
        r.begin = w.begin;
        r.end = w.end;
        windowBegin = w.begin;
        farEnough = w.end + 16 * windowBytes;
        source.Lend(w.begin, bytes, w.got);
        seenVersion = ~uint64_t(0);  // a new window: look again
        auto skipCovered = [&](uint64_t& p) {
          const uint64_t next = sweep.AlignUp(reach);
          r.hits.push_back(Found{p, next, Carved{}, true});
          p = next;
        };
        for (uint64_t p = w.begin; p < w.end;) {
          const uint64_t passed = frontier.Passed();
          if (passed > p) {
            p = sweep.AlignUp(passed);
            continue;
          }
          if (covered(p)) {
            skipCovered(p);
            continue;
          }
          const std::size_t avail = std::min<std::size_t>(kLookaheadBytes, w.got - (p - w.begin));
          bool measured;
          testing = p;
          bool undecided;
          windowIndex = w.index;
          clean = r.hits.empty();
          std::optional<Carved> hit =
              sweep.At(source, p, bytes + (p - w.begin), avail, &measured, &streams, false, &undecided);
          if (published) {
            std::lock_guard<std::mutex> g(longWalk.lock);
            longWalk.window = ~uint64_t(0);
            published = false;
          }
          if (measured && stop()) break;
          if (undecided) {  // inside a stream walked by another: the merger decides
            r.hits.push_back(Found{p, p + bs, Carved{}, true});
            p += bs;
            continue;
          }
          if (frontier.Passed() > p) continue;  // passed meanwhile: not needed
          if (covered(p)) {  // its walk may have given up: not tested
            skipCovered(p);
            continue;
          }
          if (!hit) {
            p += bs;
            continue;
          }
          if (options_.describe) hit->record = options_.describe(p, *hit);
          const uint64_t next = sweep.AlignUp(p + hit->length);
          if (next > w.end) {
            std::lock_guard<std::mutex> g(reachLock);
            uint64_t& known = reaches[p];
            known = std::max(known, next);
            reachVersion.fetch_add(1, std::memory_order_release);
          }
          r.hits.push_back(Found{p, next, std::move(*hit)});
          p = next;
        }
        source.Unlend();
        r.valid = !stop();
        std::lock_guard<std::mutex> g(m);
        free.push_back(std::move(w.bytes));
        if (plan.Stands(w)) results.emplace(w.index, std::move(r));
        changed.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // The merger: the true sweep, window by window in device order.
  void Merger() {
    CarveSource own([this](uint64_t off, uint8_t* buf, std::size_t n) { return sourceRead(off, buf, n); },
                    deviceSize_);
    if (inPlace) own.ReadInPlace([&](uint64_t off, std::size_t) { return stop() ? nullptr : mapped.data + off; });
    uint64_t e = first, shown = 0;
    // Every step of the true sweep is published at once: a searcher waiting
    // for it to come near its window is woken by whatever step gets there.
    auto moveTo = [&](uint64_t to) {
      e = to;
      frontier.Move(e);
    };
    auto show = [&](uint64_t walked) {
      walked = std::min(walked, end);
      if (walked > shown && walked > e) {
        shown = walked;
        options_.walking(walked - start);
      }
    };
    WalkWatch watch;
    PauseCheck pause(paused);
    own.SetCancel([&] {
      pause();
      if (options_.walking)
        if (const uint64_t walked = watch.Long(own)) show(walked);
      return stop();
    });
    own.ShareFinds(finds);
    own.ShareWork(work);
    std::vector<uint8_t> head(kLookaheadBytes);
    // While the window it waits for is held up by a long walk at a
    // boundary the true sweep comes to, what that walk has read.
    auto showSearchers = [&](uint64_t index) {
      for (LongWalk& l : longWalks) {
        std::lock_guard<std::mutex> g(l.lock);
        if (l.window == index && l.at >= e) show(l.walked);
      }
    };
    for (uint64_t index = 0;; ++index) {
      Result r;
      {
        std::unique_lock<std::mutex> lock(m);
        auto ready = [&] { return failure || results.count(index) || (readerDone && index >= plan.Windows()); };
        if (!options_.walking) changed.wait(lock, ready);
        while (!ready()) {
          if (changed.wait_for(lock, std::chrono::milliseconds(250), ready)) break;
          lock.unlock();
          showSearchers(index);
          lock.lock();
        }
        if (failure || !results.count(index)) {
          readFailed = !failure && plan.Ended();
          break;
        }
        r = std::move(results.at(index));
        results.erase(index);
      }
      if (stop() || !r.valid) break;
      // A page read as zeros: what this window found is not to be trusted.
      if (faulted()) {
        cut = e;
        break;
      }
      bool stopped = false;
      std::size_t h = 0;
      while (e < r.end) {
        const parallel::MergeStep step = parallel::NextMergeStep(r.hits, &h, e);
        if (step.kind == parallel::MergeStep::kPassWindow) {
          // The searcher tested the rest and found nothing: the sweep goes on
          // at the first boundary past the window (its end itself when the
          // window ends on one, as when its read came back whole).
          streams.Confirm(e, r.end);
          moveTo(sweep.AlignUp(r.end));
          break;
        }
        if (step.kind == parallel::MergeStep::kPassTo) {
          streams.Confirm(e, step.to);
          moveTo(step.to);  // tested boundaries without a hit up to the searcher's next hit
          continue;
        }
        std::optional<Carved> hit;
        uint64_t at = e, next;
        if (step.kind == parallel::MergeStep::kTake) {
          streams.Confirm(e, e + 1);
          hit = r.hits[h].carved;
          next = r.hits[h].next;
        } else {
          // e lies inside a hit the true sweep did not take: test it here.
          const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kLookaheadBytes, deviceSize_ - e));
          if (!own.Get(e, head.data(), n)) {
            // Unreadable now: stopped meanwhile, or a device that fails.
            if (stop()) {
              stopped = true;
              break;
            }
            moveTo(e + bs);
            continue;
          }
          bool measured;
          hit = sweep.At(own, e, head.data(), n, &measured, &streams);
          if (measured && stop()) {
            stopped = true;
            break;
          }
          if (faulted()) {
            cut = e;
            stopped = true;
            break;
          }
          if (!hit) {
            moveTo(e + bs);
            continue;
          }
          if (options_.describe) hit->record = options_.describe(e, *hit);
          next = sweep.AlignUp(e + hit->length);
        }
        advance(std::min(next, end) - start, hit, at);
        moveTo(next);
        if (stop()) {
          stopped = true;
          break;
        }
      }
      streams.Settle(e);
      finds->Forget(e);
      if (stopped) break;
      if (e == r.end) advance(r.end - start, std::nullopt, 0);
      if (inPlace && mapped.release) mapped.release(r.begin, r.end);
    }
    // A read failed before the end: the run goes on from here past it.
    if (readFailed && !cut && e < end && !stop()) cut = e;
  }

  const Options& options_;
  const CarveSource::ReadFn& read_;
  const uint64_t deviceSize_;
  const unsigned threads;
  const Advance& advance;
  const std::function<bool()>& stop;
  const std::function<void()>& paused;
  const bool inPlace;
  const Sweep sweep;
  const uint64_t bs, start, end, first;
  const Options::Mapped& mapped;
  const uint64_t faultsBefore;
  const std::size_t windowBytes, bufferBytes;

  std::mutex m;  // guards what follows, up to the frontier
  std::condition_variable changed;
  std::vector<std::unique_ptr<uint8_t[]>> free;
  std::deque<Window> queue;
  std::map<uint64_t, Result> results;
  parallel::WindowPlan plan;
  bool readerDone = false, quit = false;
  std::exception_ptr failure;

  // The true sweep's position, published by the merger. A walk of a
  // boundary the true sweep has passed meanwhile (inside a file found in an
  // earlier window) gives up at its next read instead of running on.
  parallel::Frontier frontier;

  // What the pattern searches and the stream walks of every thread have learnt.
  const std::shared_ptr<FindMemo> finds = std::make_shared<FindMemo>();
  StreamMemo streams;

  // Hits that reach past their window (start -> end), published as found:
  // the searchers of the windows they cover skip what lies inside them, as
  // the true sweep most likely will, instead of walking the files within
  // (the members of an archive each walk to its end), and a walk already
  // under way inside one gives up. What a searcher skips goes to the merger
  // as untested: where the true sweep enters it after all, the merger tests
  // it itself.
  std::mutex reachLock;
  std::map<uint64_t, uint64_t> reaches;
  std::atomic<uint64_t> reachVersion{0};

  // Walks that have run long on the searchers, as the merger shows them
  // while it waits for their windows: each searcher publishes its walk
  // while nothing it found in the window lies before the walk's boundary
  // (so the true sweep, entering the window at or before that boundary,
  // comes to the same walk).
  struct LongWalk {
    std::mutex lock;
    uint64_t window = ~uint64_t(0), at = 0, walked = 0;
  };
  std::vector<LongWalk> longWalks;
  std::atomic<unsigned> walkSlots{0};

  std::optional<uint64_t> cut;  // where a fault ended the run in place, or a read failed
  bool readFailed = false;
  const std::shared_ptr<ScanWork> work;  // the scan's work budget
};

}  // namespace

// The parallel run. Every searcher sweeps its window as if the sweep had
// entered it at its first boundary: it tests boundaries in order and goes on
// behind each hit's end. The merger then follows the one true sweep through
// the windows in device order. Where the true sweep enters a window at a
// boundary the searcher tested, both sweeps go on alike from there, so the
// searcher's hits are taken as they are; a boundary the searcher skipped
// (inside a hit of its own that the true sweep did not take) is tested by
// the merger itself, until the two sweeps meet again.
std::optional<uint64_t> Carver::RunParallel(unsigned threads, const Advance& advance,
                                            const std::function<bool()>& stop, const std::function<void()>& paused,
                                            bool inPlace) {
  const uint64_t first = (options_.start + options_.resume + options_.blockSize - 1) / options_.blockSize *
                         options_.blockSize;
  if (first >= std::min(options_.end, deviceSize_)) return std::nullopt;
  return ParallelRun(options_, read_, deviceSize_, threads, advance, stop, paused, inPlace, first, work_).Run();
}

}  // namespace zk::carve
