// Random access to the bytes of a device for the carver's length rules:
// reads go through one cached window, every access is bounds-checked, and
// searches run over the window with memchr.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zk::carve {

// What searches for a pattern have learnt about the device, shared by every
// source of one run: where a pattern starts and the stretches where it starts
// nowhere. A later search over the same bytes (the next candidate inside a
// file that never ends, say) reuses the answer instead of searching again.
class FindMemo {
 public:
  // Follows what is known from pos on: a start holding the pattern that is
  // reached across stretches without it, or -1 with *from the first start
  // nothing is known of and *next the first known thing after it.
  int64_t Known(std::string_view pattern, uint64_t pos, uint64_t* from, uint64_t* next);
  // Starts [from, to) hold no pattern; at: a start that holds it (-1: none).
  void Learn(std::string_view pattern, uint64_t from, uint64_t to, int64_t at);
  // Forgets what lies wholly before below (no search starts there any more),
  // so that what is kept does not grow with the device.
  void Forget(uint64_t below);

 private:
  struct Facts {
    std::map<uint64_t, uint64_t> empty;  // from -> to, disjoint
    std::map<uint64_t, bool> at;         // starts known to hold the pattern
  };
  std::mutex lock_;
  std::map<std::string, Facts, std::less<>> facts_;
};

// The decompression a whole deep scan may do, shared by every source of one
// run: a walk decodes only while what the walks begun at or before its own
// start have decoded stays within kPerByte units of work for every byte
// from the scan's start to where the walk has come, and kAllowance more,
// once for the whole scan. So the scan's work stays within kPerByte times
// its range and the allowance; bombs spend only what the bytes up to them
// pay for, and walks searched ahead of them (or of the sweep) take nothing
// from the walks before. A unit is a byte inflated; decoders that cost more
// per byte they make weigh their bytes more.
class ScanWork {
 public:
  static constexpr uint64_t kPerByte = 4;
  static constexpr uint64_t kAllowance = uint64_t(32) << 20;
  // The work is kept by where the walks that did it began, in at most 65,536
  // stretches of the range (of 1 MiB or more), summed as a Fenwick tree.
  ScanWork(uint64_t start, uint64_t range) : start_(start) {
    while ((range >> shift_) >= 65536) ++shift_;
    n_ = static_cast<std::size_t>(range >> shift_) + 1;
    tree_.reset(new std::atomic<uint64_t>[n_ + 1]);
    for (std::size_t i = 0; i <= n_; ++i) tree_[i].store(0, std::memory_order_relaxed);
  }
  // work done by a walk that began at walkAt.
  void Spend(uint64_t walkAt, uint64_t work) {
    total_.fetch_add(work, std::memory_order_relaxed);
    for (std::size_t i = Index(walkAt) + 1; i <= n_; i += i & (~i + 1)) tree_[i].fetch_add(work, std::memory_order_relaxed);
  }
  // Whether a walk that began at walkAt and has come to at may go on.
  bool Spent(uint64_t walkAt, uint64_t at) const {
    uint64_t before = 0;
    for (std::size_t i = Index(walkAt) + 1; i > 0; i -= i & (~i + 1)) before += tree_[i].load(std::memory_order_relaxed);
    const uint64_t covered = at > start_ ? at - start_ : 0;
    const uint64_t credit = covered > (~uint64_t(0) - kAllowance) / kPerByte ? ~uint64_t(0) : covered * kPerByte + kAllowance;
    return before > credit;
  }
  uint64_t Done() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::size_t Index(uint64_t at) const {
    const uint64_t i = (at > start_ ? at - start_ : 0) >> shift_;
    return static_cast<std::size_t>(std::min<uint64_t>(i, n_ - 1));
  }
  const uint64_t start_;
  unsigned shift_ = 20;
  std::size_t n_ = 1;
  std::unique_ptr<std::atomic<uint64_t>[]> tree_;
  std::atomic<uint64_t> total_{0};
};

class CarveSource {
 public:
  // read(offset, buffer, count) returns the bytes read (short at the end).
  using ReadFn = std::function<std::size_t(uint64_t, uint8_t*, std::size_t)>;

  CarveSource(ReadFn read, uint64_t size, std::size_t window = 1u << 20)
      : read_(std::move(read)), size_(size), window_(window) {}

  uint64_t Size() const { return size_; }

  // Reads in place instead of into the own window: view(pos, count) gives
  // the count bytes at pos where they already lie in memory (a mapping of
  // the device), or nullptr when they may not be read now (the caller
  // stopped, say), which reads as the device's end.
  using ViewFn = std::function<const uint8_t*(uint64_t, std::size_t)>;
  void ReadInPlace(ViewFn view) {
    view_ = std::move(view);
    filled_ = 0;
  }

  // count bytes at pos into out; false when they are not all there.
  bool Get(uint64_t pos, void* out, std::size_t count);
  bool U8(uint64_t pos, uint8_t& v) { return Get(pos, &v, 1); }
  bool BE16(uint64_t pos, uint32_t& v);
  bool BE32(uint64_t pos, uint32_t& v);
  bool BE64(uint64_t pos, uint64_t& v);
  bool LE16(uint64_t pos, uint32_t& v);
  bool LE32(uint64_t pos, uint32_t& v);
  bool LE64(uint64_t pos, uint64_t& v);

  // First position in [pos, limit) holding byte b, or -1.
  int64_t FindByte(uint64_t pos, uint64_t limit, uint8_t b);
  // First position in [pos, limit) where the pattern starts (wholly before limit), or -1.
  int64_t Find(uint64_t pos, uint64_t limit, std::string_view pattern);

  // The cached bytes from pos on (at least one byte when pos < Size()).
  const uint8_t* Window(uint64_t pos, std::size_t* available);
  // count bytes at pos in one piece where the source holds them so (lent
  // bytes, or read in place) without copying; nullptr otherwise.
  const uint8_t* Span(uint64_t pos, std::size_t count);

  // Bytes of the device the caller holds in memory (the sweep's block),
  // served before reading; valid until the next Lend or Unlend.
  void Lend(uint64_t base, const uint8_t* data, std::size_t size) {
    lentBase_ = base;
    lent_ = data;
    lentSize_ = size;
  }
  void Unlend() { Lend(0, nullptr, 0); }

  // Long walks (a stream inflated to its end, a long chain of directories)
  // ask now and then whether they are still wanted: false once the scan
  // stops, or the walk's start no longer needs testing. A walk that is not
  // wanted gives up as if the bytes ended there.
  void SetCancel(std::function<bool()> cancelled) { cancel_ = std::move(cancelled); }
  bool Cancelled() { return cancel_ && cancel_(); }
  // How far the current walk has decoded a stream (the stream walks record
  // it as they go), so a walk that failed far on can be remembered.
  void BeginWalk(uint64_t at = 0) {
    reach_ = 0;
    gaveUp_ = false;
    walked_.store(0, std::memory_order_relaxed);
    walkAt_ = at;
    work_ = 0;
    ++walks_;
  }
  // The work a walk may do is tied to the bytes it covers: a decoder may
  // produce at most kWorkPerByte bytes for every byte from the walk's start
  // to the furthest byte it has decoded (Reached), and kWorkAllowance more.
  // Every walk's work also comes out of its scan's (ShareWork), weighed by
  // what the decoder's bytes cost (weight). Decoders count what they produce
  // with Spend and ask OverBudget before they begin and at fixed points of
  // their output (so that the walk's own answer does not hang on how the
  // input came in pieces); a walk over either budget ends as one whose end
  // cannot be found. Work a decoder throws away (a try with too little room
  // for the output, made again another way) counts for the scan alone.
  static constexpr uint64_t kWorkPerByte = 128;
  static constexpr uint64_t kWorkAllowance = uint64_t(32) << 20;
  void Spend(uint64_t produced, uint64_t weight = 1) {
    work_ += produced;
    if (scan_) scan_->Spend(walkAt_, produced * weight);
  }
  void SpendScanOnly(uint64_t work) {
    if (scan_) scan_->Spend(walkAt_, work);
  }
  bool OverBudget() const {
    if (scan_ && scan_->Spent(walkAt_, std::max(reach_, walkAt_))) return true;
    const uint64_t covered = reach_ > walkAt_ ? reach_ - walkAt_ : 0;
    return work_ > kWorkAllowance && (work_ - kWorkAllowance) / kWorkPerByte > covered;
  }
  void ShareWork(std::shared_ptr<ScanWork> scan) { scan_ = std::move(scan); }
  uint64_t Walks() const { return walks_; }  // walks begun so far
  void Reached(uint64_t pos) {
    if (pos > reach_) reach_ = pos;
    Touch(pos);
  }
  uint64_t Reach() const { return reach_; }
  // How far the current walk has read, whatever its format (a stream
  // decoded, a pattern searched for, a window of structures loaded): what a
  // long walk shows as its progress. Read from other threads too.
  void Touch(uint64_t pos) {
    if (pos > walked_.load(std::memory_order_relaxed)) walked_.store(pos, std::memory_order_relaxed);
  }
  uint64_t Walked() const { return walked_.load(std::memory_order_relaxed); }
  // A walk that finds it most likely lies inside a file beginning at an
  // earlier byte (a ZIP's entry that meets its archive's end record) asks
  // whether to give up: a searcher ahead of the one true sweep leaves such
  // a boundary to it, where the sweep most likely never comes. No hook: go on.
  void SetEnclosed(std::function<bool(uint64_t begin)> enclosed) { enclosed_ = std::move(enclosed); }
  bool Enclosed(uint64_t begin) {
    if (enclosed_ && enclosed_(begin)) gaveUp_ = true;
    return gaveUp_;
  }
  bool GaveUp() const { return gaveUp_; }  // the current walk gave up so
  // Pattern searches share what they learn through memo (may be null).
  void ShareFinds(std::shared_ptr<FindMemo> memo) { finds_ = std::move(memo); }

 private:
  bool Load(uint64_t pos);
  ReadFn read_;
  ViewFn view_;
  uint64_t size_;
  std::size_t window_;
  std::vector<uint8_t> buffer_;
  const uint8_t* data_ = nullptr;  // the window's bytes: buffer_, or in place
  uint64_t base_ = 0;
  std::size_t filled_ = 0;
  uint64_t lentBase_ = 0;
  const uint8_t* lent_ = nullptr;
  std::size_t lentSize_ = 0;
  std::function<bool()> cancel_;
  uint64_t reach_ = 0;
  std::atomic<uint64_t> walked_{0};
  uint64_t walks_ = 0;
  uint64_t walkAt_ = 0, work_ = 0;
  std::function<bool(uint64_t)> enclosed_;
  bool gaveUp_ = false;
  std::shared_ptr<FindMemo> finds_;
  std::shared_ptr<ScanWork> scan_;
  // The search itself, over the bytes; *complete: it came to its end (not
  // cut short by a read that was refused).
  int64_t FindRaw(uint64_t pos, uint64_t limit, std::string_view pattern, bool* complete);
};

}  // namespace zk::carve
