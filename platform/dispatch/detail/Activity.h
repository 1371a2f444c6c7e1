// Bookkeeping that lets Clock::Drain tell when the program has gone quiet.
#pragma once

#include <cstdint>

namespace zk::detail {

// Every block handed to a queue counts from the moment it is queued until it
// has run.
void WorkBegan();
void WorkEnded();
// Wakes a drain that waits (new work for the main run loop, a count that fell).
void NotifyActivity();
int64_t OutstandingWork();
// How many queued blocks run on this thread now.
extern thread_local int tWorkDepth;
struct WorkScope {
  WorkScope() { ++tWorkDepth; }
  ~WorkScope() { --tWorkDepth; }
};

// True on the process's first thread.
bool OnMainThread();

}  // namespace zk::detail
