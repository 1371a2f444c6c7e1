// One scan as the application runs it, apart from any window: the scan
// driver and the hops of its reports to the main thread, the progress and
// the countdown of the time left, and the cached scan record of a deep scan.
//
// The run makes a new driver for each scan (Driver) and counts the drivers
// it has had: every block it gives a driver carries that driver's
// generation, so a driver the run let go of (setDriver) can still report
// late without reaching the next scan.
//
// The cached record is the disk's record in the cache folder
// (ScanRecordFile::CachePath), continued when one is there; found files and
// offsets are added and the record written on one serial queue, so every
// write sees one consistent record. Progress arms a 60-second write on the
// main run loop (a pending write is not postponed); WriteRecord writes at
// once.
//
// What the run takes of the application's settings and labels comes in
// through the settings source, read at each start and at each progress
// report. The page that shows the run subscribes to it: each change is
// announced on the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSTimer.h"
#include "scan/NSScanDataManager.h"
#include "scan/ScanMode.h"
#include "scan/ScanRecordDisk.h"
#include "scan/ScanRecordWriter.h"

class ScanRun : public std::enable_shared_from_this<ScanRun> {
 public:
  struct Settings {
    bool scanOtherType = true;   // scan for the families of other known files
    bool saveRecord = true;      // keep the cached record of a deep scan
    std::string allFilesFolder;  // the top folder of deep-scan hits
  };
  using SettingsSource = std::function<Settings()>;

  struct Change {
    enum Kind {
      kProgress,   // fProgress and fProgressMax moved
      kRefresh,    // a poll's found files are in; fileNum is the driver's count
      kComplete,   // the scan ended; error is the service's text, if any;
                   // fileNum the driver's count
      kCountdown,  // a second of the countdown went by
    };
    Kind kind;
    int64_t fileNum = 0;
    std::optional<std::string> error;
  };
  using Observer = std::function<void(const Change& change)>;

  static std::shared_ptr<ScanRun> Create(SettingsSource settings);
  ~ScanRun();
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;

  // Announces every later change to `observer` until the token is let go.
  [[nodiscard]] std::shared_ptr<void> Subscribe(Observer observer);
  Settings CurrentSettings() const;

  // --- the driver (main thread) ---
  // The driver, made (with its four blocks) when there is none.
  std::shared_ptr<NSScanDataManager> Driver();
  // The driver held now; nullptr when there is none.
  std::shared_ptr<NSScanDataManager> CurrentDriver() const { return driver_; }
  // Another driver, or none: what the one let go of reports later is
  // dropped.
  void setDriver(std::shared_ptr<NSScanDataManager> driver);

  // A scan starts: progress and elapsed time from zero, the countdown
  // ticking (a running countdown is kept), no record open.
  void Begin();

  // --- progress and countdown (main thread) ---
  double fProgress() const { return fProgress_; }
  double fProgressMax() const { return fProgressMax_; }
  int32_t ScanTimeSeconds() const { return ScanTimeSeconds_; }
  std::shared_ptr<NSTimer> CountdownTimer() const { return countdown_; }
  void StopCountdown();
  // One second of the countdown: nothing while the driver is paused.
  void CountdownTick();
  // Hour, minute and second texts of the time left after `seconds` at
  // `progress` of `maximum`.
  static std::array<std::string, 3> CountdownTexts(int32_t seconds, double progress, double maximum);
  std::array<std::string, 3> TimeLeft() const { return CountdownTexts(ScanTimeSeconds_, fProgress_, fProgressMax_); }

  // --- the cached record ---
  // Opens the disk's cached record for a scan of that mode (main thread).
  void OpenRecord(const ScanRecordDisk& disk, zk::scan::ScanMode mode, const std::vector<std::string>& categories);
  // The offsets of the latest progress, and the write they arm.
  void RecordProgress(uint64_t current, uint64_t start, uint64_t end);
  void RecordFile(const std::shared_ptr<NSFileData>& file);
  // Writes the record now; a pending write is cancelled (main thread).
  void WriteRecord();
  std::shared_ptr<NSTimer> RecordTimer() const { return recordTimer_; }
  std::string RecordPath() const;
  // Runs every pending record change and write (tests).
  void FlushRecord();

 private:
  explicit ScanRun(SettingsSource settings);
  void Announce(const Change& change) const;
  bool IsCurrent(uint64_t generation) const { return generation == generation_; }
  void OnProgress(uint64_t generation, const std::shared_ptr<NSScanDataManager>& driver, int64_t current,
                  int64_t total, float percent, float maximum);

  SettingsSource settings_;
  std::shared_ptr<NSScanDataManager> driver_;
  // Counts the drivers the run has had; 0 is none.
  uint64_t generation_ = 0;
  double fProgress_ = 0, fProgressMax_ = 0;
  int32_t ScanTimeSeconds_ = 0;
  std::shared_ptr<NSTimer> countdown_;

  struct Subscription {
    Observer observer;
  };
  mutable std::mutex observersLock_;
  std::vector<std::weak_ptr<Subscription>> observers_;

  // The cached record; changed and written only on recordQueue_.
  dispatch_queue_t recordQueue_;
  ScanRecordWriter record_;
  std::string recordPath_;
  std::shared_ptr<NSTimer> recordTimer_;
  std::atomic<bool> recordOpen_{false};
  // The record setting as last read at a start or a progress report; the
  // found-file block, called for every file, reads this.
  std::atomic<bool> recordSetting_{false};
  // The driver generation and scan mode the open record belongs to; the
  // driver's reply queue reads them.
  std::atomic<uint64_t> recordGeneration_{0};
  std::atomic<int64_t> recordMode_{-1};
};
