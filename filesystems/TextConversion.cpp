/*
 * Thin wrappers over the program's strict UTF-8 codec, plus a local-time formatter for time
 * stamps.
 */
#include "filesystems/TextConversion.h"

#include <cstdio>
#include <ctime>

#include "platform/foundation/Text.h"

std::optional<std::string> wideToNSString(const std::wstring& text) {
  return zk::WideToUtf8Strict(text);
}

std::wstring nsStringToWString(const std::optional<std::string>& text) {
  if (!text) return {};
  auto cps = zk::DecodeUtf8Strict(*text);
  // Malformed UTF-8 yields the same empty text as nullopt, so callers cannot tell the two apart.
  if (!cps) return {};
  return std::wstring(cps->begin(), cps->end());
}

std::string epochToDateString(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // A time that localtime_r cannot convert gives an empty string rather than partial text.
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
