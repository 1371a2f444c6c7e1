// Dates: the clock and Unicode date patterns through ICU.
//
// Patterns are the Unicode ones ("yyyy-MM-dd HH:mm:ss"; "YYYY" is the
// week-based year, which differs from "yyyy" in the last days of December
// and the first of January). Formatting uses the fixed locale en_US_POSIX,
// so results never depend on the user's locale, and the local time zone
// from the TZ variable (read on every call, so tests may change it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Seconds since 1970 of the wall clock, with sub-second precision.
double NowSeconds();

// Formats seconds since 1970 in the local time zone, or in `timeZone`
// (an Olson name such as "Asia/Shanghai", or "UTC") when one is given.
std::string FormatDate(double secondsSince1970, std::string_view pattern, std::string_view timeZone = {});
// Reads a date text written with the pattern; nullopt when it does not fit.
std::optional<double> ParseDate(std::string_view text, std::string_view pattern, std::string_view timeZone = {});

}  // namespace zk
