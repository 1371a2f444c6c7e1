/*
 * Formats and parses dates through an ICU SimpleDateFormat that is built afresh on every call,
 * with the fixed en_US_POSIX locale and a zone chosen by Zone. Because the formatter and zone are
 * rebuilt each time, a change of TZ takes effect on the next call. ICU counts milliseconds, so
 * seconds are multiplied by 1000 on the way in and divided on the way out.
 */
#include "platform/foundation/Date.h"

#include <time.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/Text.h"

namespace zk {
namespace {

// ICU strings are UTF-16, so text passes through the program's UTF-8 conversion helpers.
icu::UnicodeString ToIcu(std::string_view s) {
  const std::u16string u = Utf8ToUtf16(s);
  return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

// The zone to use: the given name, else TZ, else the host's zone.
std::unique_ptr<icu::TimeZone> Zone(std::string_view name) {
  std::string id(name);
  if (id.empty()) {
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
      id = tz;
      // A leading colon, which TZ allows, is dropped. For example,
      // ":/usr/share/zoneinfo/Europe/Paris" becomes "Europe/Paris"; 9 is the length of
      // "zoneinfo/".
      if (id.front() == ':') id.erase(0, 1);
      // A path into the zone database names the zone after "zoneinfo/".
      const auto at = id.find("zoneinfo/");
      if (at != std::string::npos) id = id.substr(at + 9);
    }
  }
  if (!id.empty()) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(ToIcu(id)));
    // ICU gives back its unknown zone rather than failing for a name it does not know, so that
    // case is tested here.
    if (zone && *zone != icu::TimeZone::getUnknown()) return zone;
    // A POSIX rule such as "CST-8": use the C library's offset for now.
    tzset();
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The fallback zone has only the current local offset and no daylight-saving rules. tm_gmtoff
    // is in seconds and ICU wants milliseconds, hence the factor 1000.
    return std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(local.tm_gmtoff * 1000), ToIcu(id));
  }
  // With neither a name nor TZ, ICU's detection of the host zone is used.
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

std::unique_ptr<icu::SimpleDateFormat> Formatter(std::string_view pattern, std::string_view timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  auto f = std::make_unique<icu::SimpleDateFormat>(ToIcu(pattern), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return nullptr;
  f->adoptTimeZone(Zone(timeZone).release());
  return f;
}

}  // namespace

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string FormatDate(double secondsSince1970, std::string_view pattern, std::string_view timeZone) {
  auto f = Formatter(pattern, timeZone);
  if (!f) return std::string();
  icu::UnicodeString out;
  f->format(static_cast<UDate>(secondsSince1970 * 1000.0), out);
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(out.getBuffer()),
                                         static_cast<std::size_t>(out.length())));
}

std::optional<double> ParseDate(std::string_view text, std::string_view pattern, std::string_view timeZone) {
  auto f = Formatter(pattern, timeZone);
  if (!f) return std::nullopt;
  // Strict parsing rejects out-of-range fields such as month 13 instead of rolling them over into
  // the next year.
  f->setLenient(false);
  UErrorCode status = U_ZERO_ERROR;
  const UDate d = f->parse(ToIcu(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  return d / 1000.0;
}

}  // namespace zk
