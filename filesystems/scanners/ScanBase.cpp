/*
 * Implements ScanBase's pause wait, progress messages and text conversions: progress reaches the
 * delegate only while it is still alive, and a strict UTF-8 conversion falls back to empty for
 * names, lossy text for paths.
 */
#include "filesystems/scanners/ScanBase.h"

#include <thread>

#include "platform/foundation/Text.h"

void ScanBase::Pause() {
  while (isPause()) {
    // A stop ends the wait even while still paused, so a paused scan can be stopped.
    if (isStop()) return;
    std::this_thread::sleep_for(m_PausePoll);
  }
}

void ScanBase::setProgress_CurrentDir(uint64_t current, const std::wstring& dir) {
  setProgress_Total_CurrentDir(current, 20000, dir);
}

void ScanBase::setProgress_Total_CurrentDir(uint64_t current, uint64_t total, const std::wstring& dir) {
  if (auto d = delegate()) d->ScanProgress_ScanEndPoint_ScanPath(current, total, PathText(dir));
}

std::string ScanBase::NameText(const std::wstring& name) {
  auto t = zk::WideToUtf8Strict(name);
  return t ? *t : std::string();
}

std::string ScanBase::PathText(const std::wstring& path) {
  auto t = zk::WideToUtf8Strict(path);
  return t ? *t : zk::WideToUtf8(path);
}
