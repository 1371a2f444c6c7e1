// Strict decimal parsing of header numbers ("Content-Length", range bounds).
//
// Each parser skips leading white space, takes one optional sign and then
// decimal digits up to the first other character. It answers false when no
// digit was read (the value is then 0) or when the number does not fit (the
// value is then the type's largest, or for signed types below range the
// smallest). For the unsigned types a "-" yields the negation modulo 2^64.
// No text at all stores 0 and answers false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ZKNumber {
  static bool parseString_intoSInt64(const std::optional<std::string>& text, int64_t* value);
  static bool parseString_intoUInt64(const std::optional<std::string>& text, uint64_t* value);
  static bool parseString_intoNSInteger(const std::optional<std::string>& text, int64_t* value);
  static bool parseString_intoNSUInteger(const std::optional<std::string>& text, uint64_t* value);
};
