// Points in time for queues, groups, semaphores and sources: nanoseconds on
// the program's clock (see Clock.h), with NOW and FOREVER as on the platform.
#pragma once

#include <cstdint>

using dispatch_time_t = uint64_t;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;

inline constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
inline constexpr uint64_t NSEC_PER_MSEC = 1000000ull;
inline constexpr uint64_t NSEC_PER_USEC = 1000ull;
inline constexpr uint64_t USEC_PER_SEC = 1000000ull;

// `when` (NOW meaning the current time) moved by delta nanoseconds; FOREVER
// stays FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

namespace zk {
// The clock deadline of a dispatch time: NOW is Clock::Now(), FOREVER is
// Clock::kForever.
int64_t DeadlineOf(dispatch_time_t when);
}  // namespace zk
