// What the four in-process scanners share: the stop and pause flags that an
// owner sets from another thread, the counters, the delegate, pausing and the
// progress messages, and the text conversions of names and paths.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "filesystems/scanners/NSScanDelegate.h"
#include "scan/NSDeletedFileModel.h"

class ScanBase {
 public:
  ScanBase() = default;
  ScanBase(const ScanBase&) = delete;
  ScanBase& operator=(const ScanBase&) = delete;
  virtual ~ScanBase() = default;

  bool isStop() const { return m_Stop.load(std::memory_order_relaxed); }
  void setIsStop(bool v) { m_Stop.store(v, std::memory_order_relaxed); }
  bool isPause() const { return m_Pause.load(std::memory_order_relaxed); }
  void setIsPause(bool v) { m_Pause.store(v, std::memory_order_relaxed); }

  uint64_t FileRecordCount() const { return m_FileRecordCount.load(std::memory_order_relaxed); }
  void setFileRecordCount(uint64_t v) { m_FileRecordCount.store(v, std::memory_order_relaxed); }
  uint64_t FindFileCount() const { return m_FindFileCount.load(std::memory_order_relaxed); }
  void setFindFileCount(uint64_t v) { m_FindFileCount.store(v, std::memory_order_relaxed); }
  uint64_t IgnoreFileCount() const { return m_IgnoreFileCount.load(std::memory_order_relaxed); }
  void setIgnoreFileCount(uint64_t v) { m_IgnoreFileCount.store(v, std::memory_order_relaxed); }

  // The delegate is held weakly: a scan sends nothing once its owner is gone.
  std::shared_ptr<NSScanDelegate> delegate() const {
    std::lock_guard<std::mutex> g(m_DelegateLock);
    return m_Delegate.lock();
  }
  void setDelegate(std::weak_ptr<NSScanDelegate> d) {
    std::lock_guard<std::mutex> g(m_DelegateLock);
    m_Delegate = std::move(d);
  }

  // While isPause is set: returns once isStop is set or isPause is cleared,
  // looking at the flags every pause-poll interval (one second by default).
  void Pause();
  void setPausePoll(std::chrono::milliseconds poll) { m_PausePoll = poll; }

  // ScanProgress with the end value 20000, and with a given end value.
  void setProgress_CurrentDir(uint64_t current, const std::wstring& dir);
  void setProgress_Total_CurrentDir(uint64_t current, uint64_t total, const std::wstring& dir);

  // The wide name as UTF-8; empty when it cannot be converted.
  static std::string NameText(const std::wstring& name);
  // A path text: UTF-8, or the text with unconvertible characters replaced.
  static std::string PathText(const std::wstring& path);

 protected:
  void AddFileRecord() { m_FileRecordCount.fetch_add(1, std::memory_order_relaxed); }
  void AddFindFile() { m_FindFileCount.fetch_add(1, std::memory_order_relaxed); }
  void AddIgnoreFile() { m_IgnoreFileCount.fetch_add(1, std::memory_order_relaxed); }
  void ResetCounters() {
    setFileRecordCount(0);
    setFindFileCount(0);
    setIgnoreFileCount(0);
  }
  void SendHit(const std::shared_ptr<NSDeletedFileModel>& file) {
    if (auto d = delegate()) d->ScanDeleteFileData(file);
  }
  void SendComplete() {
    if (auto d = delegate()) d->ScanComplete();
  }
  void SendFailure() {
    if (auto d = delegate()) d->ScanFailure(kScanFailureText);
  }

 private:
  std::atomic<bool> m_Stop{false};
  std::atomic<bool> m_Pause{false};
  std::atomic<uint64_t> m_FileRecordCount{0};
  std::atomic<uint64_t> m_FindFileCount{0};
  std::atomic<uint64_t> m_IgnoreFileCount{0};
  mutable std::mutex m_DelegateLock;
  std::weak_ptr<NSScanDelegate> m_Delegate;
  std::chrono::milliseconds m_PausePoll{1000};
};
