/*
 * Parses decimal header numbers into 64-bit integers. ScanDecimal does all the reading once, into
 * a Scan holding the sign, whether a digit was seen, a saturating magnitude and an overflow flag.
 * ParseSigned and ParseUnsigned then only decide the stored result and success from that summary.
 * The four ZKNumber entry points forward in pairs to these two, so the NSInteger forms behave
 * exactly like the 64-bit ones.
 */
#include "httpserver/ZKNumber.h"

#include <limits>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads sign and digits. magnitude saturates; overflow tells whether it did.
struct Scan {
  bool negative = false;
  bool anyDigit = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};

Scan ScanDecimal(const std::string& text) {
  Scan s;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    s.negative = text[i] == '-';
    ++i;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    s.anyDigit = true;
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Digits after an overflow are still consumed, so the scan ends at the same place while
    // magnitude stays pinned at the maximum.
    if (s.overflow) continue;
    // Tests magnitude * 10 + digit <= max before computing it. Example: magnitude
    // 1844674407370955161 followed by digit 5 gives exactly the maximum, while digit 6 overflows.
    if (s.magnitude > (kMax - digit) / 10) {
      s.overflow = true;
      s.magnitude = kMax;
    } else {
      s.magnitude = s.magnitude * 10 + digit;
    }
  }
  return s;
}

bool ParseSigned(const std::optional<std::string>& text, int64_t* value) {
  int64_t result = 0;
  bool ok = false;
  if (text) {
    Scan s = ScanDecimal(*text);
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!s.anyDigit) {
      result = 0;
    } else if (s.negative) {
      // A negative number may reach 2^63 in magnitude, because INT64_MIN has one more unit of
      // magnitude than INT64_MAX.
      if (s.overflow || s.magnitude > kMaxPositive + 1) {
        result = std::numeric_limits<int64_t>::min();
      } else {
        result = static_cast<int64_t>(0 - s.magnitude);  // two's complement negation
        ok = true;
      }
    } else if (s.overflow || s.magnitude > kMaxPositive) {
      result = std::numeric_limits<int64_t>::max();
    } else {
      result = static_cast<int64_t>(s.magnitude);
      ok = true;
    }
  }
  // The value is written even on failure, so callers see 0 or the clamped limit.
  if (value) *value = result;
  return ok;
}

bool ParseUnsigned(const std::optional<std::string>& text, uint64_t* value) {
  uint64_t result = 0;
  bool ok = false;
  if (text) {
    Scan s = ScanDecimal(*text);
    if (!s.anyDigit) {
      result = 0;
    } else if (s.overflow) {
      result = std::numeric_limits<uint64_t>::max();
    } else {
      // Example: "-1" stores 18446744073709551615 and still answers true.
      result = s.negative ? 0 - s.magnitude : s.magnitude;
      ok = true;
    }
  }
  if (value) *value = result;
  return ok;
}

}  // namespace

bool ZKNumber::parseString_intoSInt64(const std::optional<std::string>& text, int64_t* value) {
  return ParseSigned(text, value);
}

bool ZKNumber::parseString_intoUInt64(const std::optional<std::string>& text, uint64_t* value) {
  return ParseUnsigned(text, value);
}

bool ZKNumber::parseString_intoNSInteger(const std::optional<std::string>& text, int64_t* value) {
  return ParseSigned(text, value);
}

bool ZKNumber::parseString_intoNSUInteger(const std::optional<std::string>& text, uint64_t* value) {
  return ParseUnsigned(text, value);
}
