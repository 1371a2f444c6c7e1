/*
 * Holds the process-wide kernel-extension reader behind a lock; it stays null until set, and each
 * reader gets its own shared reference.
 */
#include "disk/KextDiskReader.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::shared_ptr<KextDiskReader>& Slot() {
  static std::shared_ptr<KextDiskReader> reader;
  return reader;
}
}  // namespace

void SetKextDiskReader(std::shared_ptr<KextDiskReader> reader) {
  std::lock_guard<std::mutex> g(g_lock);
  Slot() = std::move(reader);
}

std::shared_ptr<KextDiskReader> CurrentKextDiskReader() {
  std::lock_guard<std::mutex> g(g_lock);
  return Slot();
}
