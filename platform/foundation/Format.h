// Type-checked text formatting.
//
// Format("%@ has %d files (%.02fMB)", name, count, mb) understands the printf
// conversions (flags, width, precision, * and n$ positions, the hh/h/l/ll/q/
// z/j/t/L length modifiers) plus %@ for any value. Every conversion is checked
// against the kind of its argument; a conversion without a fitting argument is
// written as it stands and the result is marked as not clean. %n is never
// honoured. Formats read from string tables are safe to pass here: the format
// text itself never reaches the C library.
//
// Integer conversions take the argument's bits at the width the length
// modifier names, as the C library would (%d of a 64-bit value keeps its low
// 32 bits, %hhu of 300 gives 44).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zk {

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Text, Nil, Pointer };

  FormatArg(bool v) : kind_(Kind::Signed), i_(v ? 1 : 0) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::Unsigned;
      i_ = static_cast<int64_t>(static_cast<uint64_t>(v));
    }
  }
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(double v) : kind_(Kind::Real), d_(v) {}
  FormatArg(float v) : kind_(Kind::Real), d_(v) {}
  FormatArg(const char* s) : kind_(s ? Kind::Text : Kind::Nil), s_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::Text), s_(s) {}
  FormatArg(const std::optional<std::string>& s)
      : kind_(s ? Kind::Text : Kind::Nil), s_(s ? std::string_view(*s) : std::string_view()) {}
  FormatArg(std::nullptr_t) : kind_(Kind::Nil) {}
  FormatArg(const void* p) : kind_(p ? Kind::Pointer : Kind::Nil), i_(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p))) {}

  Kind kind() const { return kind_; }
  int64_t bits() const { return i_; }
  double real() const { return d_; }
  std::string_view text() const { return s_; }

 private:
  Kind kind_ = Kind::Nil;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;  // borrowed: FormatArg lives only for one Format call
};

// Formats with the given arguments. `clean` (when given) is set to false when
// a conversion did not fit its argument or an argument was missing.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args, bool* clean = nullptr);

template <typename... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list);
  }
}

// As Format, but nullopt when any conversion did not fit its argument.
template <typename... A>
std::optional<std::string> FormatStrict(std::string_view format, const A&... args) {
  bool clean = true;
  std::string out;
  if constexpr (sizeof...(A) == 0) {
    out = FormatArgs(format, {}, &clean);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    out = FormatArgs(format, list, &clean);
  }
  if (!clean) return std::nullopt;
  return out;
}

}  // namespace zk
