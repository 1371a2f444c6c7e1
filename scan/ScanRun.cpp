/*
 * Runs one scan's lifecycle around a driver that is created per scan. Each callback given to a
 * driver carries the generation current when that driver was made, and reports whose generation no
 * longer matches are dropped. Progress, refresh and completion are moved to the main queue and
 * passed to subscribers. The deep-scan record is driven in this order: Begin clears the record
 * state, OpenRecord ties the record to the current generation and mode, and progress reports then
 * set the offsets and arm a one-shot write. Found files reach the ScanRecordWriter as XML, always
 * on the serial record queue.
 */
#include "scan/ScanRun.h"

#include <cmath>
#include <cstdint>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"

namespace {

void LogWriteFailure(const std::string& path) { zk::LogLine(zk::Format("【日志】 写入扫描记录异常失败 [%@].", path)); }

}  // namespace

// The constructor is private, so runs exist only inside a shared_ptr. The driver, timer and queue
// blocks depend on that through weak_from_this and shared_from_this.
std::shared_ptr<ScanRun> ScanRun::Create(SettingsSource settings) {
  return std::shared_ptr<ScanRun>(new ScanRun(std::move(settings)));
}

ScanRun::ScanRun(SettingsSource settings)
    : settings_(std::move(settings)), recordQueue_(DispatchQueue::Create("scan record cache")) {}

ScanRun::~ScanRun() {
  // The timers hold the run only weakly, so they can outlive it; invalidating them stops ticks
  // that would find nothing.
  if (countdown_) countdown_->invalidate();
  if (recordTimer_) recordTimer_->invalidate();
  // The last block on the record queue may be what lets go of the run;
  // otherwise every write asked for ends first.
  if (DispatchQueue::Current() != recordQueue_) dispatch_sync(recordQueue_, [] {});
}

// With no source, the defaults apply: other types scanned, the record kept, and an empty folder.
ScanRun::Settings ScanRun::CurrentSettings() const { return settings_ ? settings_() : Settings{}; }

std::shared_ptr<void> ScanRun::Subscribe(Observer observer) {
  // Only the returned token owns the subscription, and the list holds weak pointers. Dropping the
  // token ends delivery, and expired entries are pruned at the next Subscribe.
  auto subscription = std::make_shared<Subscription>(Subscription{std::move(observer)});
  std::lock_guard<std::mutex> g(observersLock_);
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  observers_.push_back(subscription);
  return subscription;
}

void ScanRun::Announce(const Change& change) const {
  std::vector<std::shared_ptr<Subscription>> live;
  {
    std::lock_guard<std::mutex> g(observersLock_);
    for (const auto& o : observers_)
      if (auto s = o.lock()) live.push_back(std::move(s));
  }
  // Observers are called outside the lock, so one may subscribe, or drop its token, during the
  // call without deadlocking.
  for (const auto& s : live) s->observer(change);
}

// ---------------------------------------------------------------------------
// The driver.

void ScanRun::setDriver(std::shared_ptr<NSScanDataManager> driver) {
  // The generation changes only when the driver really changes; setting the same driver again
  // keeps its late reports valid. Setting nullptr also advances it.
  if (driver != driver_) {
    ++generation_;
    // The open record belonged to the driver let go of: it takes nothing
    // more from it.
    recordGeneration_ = 0;
  }
  driver_ = std::move(driver);
}

std::shared_ptr<NSScanDataManager> ScanRun::Driver() {
  if (driver_) return driver_;
  auto driver = NSScanDataManager::init();
  setDriver(driver);
  // This is read after setDriver, so every block below carries the new driver's generation.
  const uint64_t gen = generation_;
  std::weak_ptr<ScanRun> weak = weak_from_this();
  std::weak_ptr<NSScanDataManager> weakDriver = driver;
  driver->setSettingsSource([weak] {
    auto self = weak.lock();
    const Settings s = self ? self->CurrentSettings() : Settings{};
    return NSScanDataManager::Settings{s.scanOtherType, s.allFilesFolder};
  });
  driver->setHandlerScanProgress([weak, weakDriver, gen](int64_t current, int64_t total, float percent, float maximum) {
    if (auto self = weak.lock()) self->OnProgress(gen, weakDriver.lock(), current, total, percent, maximum);
  });
  driver->setHandlerScanFileInfo([weak, gen](const std::shared_ptr<NSFileData>& file) {
    auto self = weak.lock();
    // This runs for every found file and reads only atomics. A file is kept only when the open
    // record belongs to this driver's generation and the setting is on.
    if (!self || self->recordGeneration_.load() != gen) return;
    if (self->recordSetting_.load()) self->RecordFile(file);
  });
  driver->setHandlerScanRefresh([weak, weakDriver, gen] {
    dispatch_async(dispatch_get_main_queue(), [weak, weakDriver, gen] {
      auto self = weak.lock();
      auto d = weakDriver.lock();
      // generation_ is a plain field changed on the main thread, so the current-driver check
      // happens only after the hop.
      if (!self || !d || !self->IsCurrent(gen)) return;
      self->Announce({Change::kRefresh, d->AllFileNum(), std::nullopt});
    });
  });
  driver->setHandlerScanComplete([weak, weakDriver, gen](const std::optional<std::string>& error) {
    dispatch_async(dispatch_get_main_queue(), [weak, weakDriver, gen, error] {
      auto self = weak.lock();
      if (!self || !self->IsCurrent(gen)) return;
      auto d = weakDriver.lock();
      // Completion is announced even when the driver is already gone, with a file count of 0.
      self->Announce({Change::kComplete, d ? d->AllFileNum() : 0, error});
    });
  });
  return driver;
}

// On the driver's reply queue.
void ScanRun::OnProgress(uint64_t gen, const std::shared_ptr<NSScanDataManager>& driver, int64_t current,
                         int64_t total, float percent, float maximum) {
  // The cache is written from here, on the reply queue: only for the run's
  // current deep scan. The setting is read once per report; the found-file
  // block, called for every file, reads what was read last.
  const bool keep = CurrentSettings().saveRecord;
  recordSetting_ = keep;
  // Offsets are recorded only for a deep-scan record opened under this driver, and only while the
  // setting is on. A missing driver gives a start of 0.
  if (recordGeneration_.load() == gen && recordMode_.load() == zk::scan::kDeepScan && keep)
    RecordProgress(uint64_t(current), driver ? uint64_t(driver->StartPoint()) : 0, uint64_t(total));
  std::weak_ptr<ScanRun> weak = weak_from_this();
  dispatch_async(dispatch_get_main_queue(), [weak, gen, percent, maximum] {
    auto self = weak.lock();
    if (!self || !self->IsCurrent(gen)) return;
    // A kProgress change carries no values, so observers read these fields after the announcement.
    self->fProgress_ = percent;
    self->fProgressMax_ = maximum;
    self->Announce({Change::kProgress, 0, std::nullopt});
  });
}

void ScanRun::Begin() {
  fProgress_ = 0;
  fProgressMax_ = 0;
  ScanTimeSeconds_ = 0;
  // A countdown still running from an earlier scan is kept and not doubled.
  if (!countdown_) {
    std::weak_ptr<ScanRun> weak = weak_from_this();
    countdown_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, [weak](NSTimer&) {
      if (auto self = weak.lock()) self->CountdownTick();
    });
  }
  recordSetting_ = CurrentSettings().saveRecord;
  // A record of an earlier scan takes nothing of this one.
  recordGeneration_ = 0;
  // Together with the cleared generation, this stops OnProgress from writing anything until
  // OpenRecord runs.
  recordMode_ = -1;
  recordOpen_ = false;
}

// ---------------------------------------------------------------------------
// Countdown.

void ScanRun::StopCountdown() {
  if (!countdown_) return;
  countdown_->invalidate();
  countdown_.reset();
}

void ScanRun::CountdownTick() {
  // Paused time is not counted, so the estimate covers only scanning.
  if (driver_ && driver_->isPause()) return;
  ++ScanTimeSeconds_;
  Announce({Change::kCountdown, 0, std::nullopt});
}

std::array<std::string, 3> ScanRun::CountdownTexts(int32_t seconds, double progress, double maximum) {
  const double p = progress / maximum * 100;
  // Worked example: 60 seconds at 25 of 100 gives p = 25 and an estimate of 60 / 25 * 75 = 180 s,
  // shown as "00","03","00". At progress 0 the estimate is infinite or NaN, which leaves r = 0 and
  // shows all zeros.
  const double estimate = double(seconds) / p * (100 - p);
  int64_t r = 0;
  if (std::isfinite(estimate) && estimate > 0) r = estimate >= 9.0e18 ? INT64_MAX : int64_t(estimate);
  const int64_t minutes = r / 60, s = r % 60, h = minutes / 60, m = minutes % 60;
  // Estimates of 100 hours or more, including INT64_MAX, are shown as "99","99","99".
  if (h >= 100) return {"99", "99", "99"};
  auto two = [](int64_t v) { return v < 10 ? zk::Format("0%lld", v) : zk::Format("%lld", v); };
  return {two(h), two(m), two(s)};
}

// ---------------------------------------------------------------------------
// The cached record.

std::string ScanRun::RecordPath() const {
  std::string path;
  // recordPath_ is written only on the record queue, so it is read there as well. This must not be
  // called from that queue.
  dispatch_sync(recordQueue_, [&] { path = recordPath_; });
  return path;
}

void ScanRun::OpenRecord(const ScanRecordDisk& disk, zk::scan::ScanMode mode,
                         const std::vector<std::string>& categories) {
  // The cache file is named after the disk, as one safe file name.
  const std::string path = ScanRecordFile::CachePath(disk.Name());
  ScanRecordFile::Parameters parameters;
  parameters.mode = mode;
  parameters.categories = categories;
  zk::PlistValue info = ScanRecordFile::DiskInfo(disk, parameters);
  // These are set on the main thread before the queued Open, and the found-file and progress
  // blocks see them at once. Because the queue is serial, their appends always land after Open.
  recordGeneration_ = generation_;
  recordMode_ = mode;
  recordOpen_ = true;
  auto self = shared_from_this();
  // The block holds the run strongly, so the destructor's sync with the queue waits for it.
  dispatch_async(recordQueue_, [self, path, info] {
    self->recordPath_ = path;
    // A stored record of the disk is continued; anything else starts anew.
    if (!self->record_.Open(path, info)) LogWriteFailure(path);
  });
}

void ScanRun::RecordProgress(uint64_t current, uint64_t start, uint64_t end) {
  if (!recordOpen_) return;
  auto self = shared_from_this();
  dispatch_async(recordQueue_, [self, current, start, end] {
    if (!self->record_.isOpen()) return;
    ScanRecordFile::SetOffsets(self->record_.DiskInfo(), int64_t(current), int64_t(start), int64_t(end));
  });
  std::weak_ptr<ScanRun> weak = self;
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto run = weak.lock();
    // A write already pending is left alone, so steady progress cannot postpone it. The record is
    // written within 60 seconds of the first progress since the last write.
    if (!run || run->recordTimer_) return;
    run->recordTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(60.0, false, [weak](NSTimer&) {
      if (auto r = weak.lock()) r->WriteRecord();
    });
  });
}

void ScanRun::RecordFile(const std::shared_ptr<NSFileData>& file) {
  if (!recordOpen_ || !file) return;
  // The entry waits for the queue in its written form, not as a dictionary.
  std::string xml = ScanRecordWriter::EntryXml(*file);
  if (xml.empty()) return;
  auto self = shared_from_this();
  dispatch_async(recordQueue_, [self, xml = std::move(xml)] { self->record_.AppendXml(xml); });
}

void ScanRun::WriteRecord() {
  // This also runs when the one-shot timer fires, clearing it so the next progress report arms a
  // new write.
  if (recordTimer_) {
    recordTimer_->invalidate();
    recordTimer_.reset();
  }
  auto self = shared_from_this();
  dispatch_async(recordQueue_, [self] {
    if (!self->record_.isOpen()) return;
    // When a write fails, the record on disk stays as it was last written; only the failure is
    // logged.
    if (!self->record_.Write()) LogWriteFailure(self->recordPath_);
  });
}

// An empty synchronous block returns only after every earlier block on the serial queue has run.
void ScanRun::FlushRecord() { dispatch_sync(recordQueue_, [] {}); }
