/*
 * Converts between UTF-8, UTF-16, UTF-32 and wide strings with a local decoder. Lenient functions
 * replace malformed input with U+FFFD; the Strict variants return nullopt instead. It also reads
 * integers and booleans from text with saturation. Comparison, case mapping, normalisation and
 * UTF-16 indexing work on UTF-16, and the ICU calls go through ToIcu and FromIcu.
 */
#include "platform/foundation/Text.h"

#include <limits>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// True for Unicode scalar values: at most U+10FFFF and outside the surrogate range.
bool IsScalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes one code point at s[i]; advances i; returns nullopt for a malformed
// sequence (i then moves past the maximal invalid prefix, at least one byte).
std::optional<char32_t> DecodeOne(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { ++i; return b0; }
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0, C1 and F5 to FF are rejected outright. The narrowed lo and hi for the first
  // continuation byte exclude overlong forms, surrogates and values above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else { ++i; return std::nullopt; }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) { i = j; return std::nullopt; }
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
    // E0 80 stops at the 80 because it is below A0, so only one byte is consumed and the next call
    // starts at 80.
    if (b < l || b > h) { i = j; return std::nullopt; }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Shared reading of "[blanks][sign]digits" with saturation at [lo, hi].
template <typename T>
T ReadInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
  using U = std::make_unsigned_t<T>;
  // A negative number may reach one beyond the maximum: for int32_t, 2147483648.
  const U limit = neg ? U(std::numeric_limits<T>::max()) + 1u : U(std::numeric_limits<T>::max());
  U v = 0;
  bool saturated = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const U d = U(s[i] - '0');
    // Overflow is caught before multiplying. For "2147483648" as int32_t, v is 214748364 and d is
    // 8, and (2147483647 - 8) / 10 is 214748363, so the result saturates. Later digits are still
    // consumed, and any text after the digits is ignored.
    if (saturated || v > (limit - d) / 10) { saturated = true; continue; }
    v = v * 10 + d;
  }
  if (saturated) v = limit;
  // Negating through v - 1 avoids overflow: v = 2^63 gives INT64_MIN.
  if (neg) return v == 0 ? T(0) : T(-T(v - 1) - 1);
  return T(v);
}

}  // namespace

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = DecodeOne(s, i);
    out.push_back(c ? *c : kReplacement);
  }
  return out;
}

std::optional<std::u32string> DecodeUtf8Strict(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = DecodeOne(s, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) AppendUtf8(out, IsScalar(c) ? c : kReplacement);
  return out;
}

std::optional<std::string> EncodeUtf8Strict(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) {
    if (!IsScalar(c)) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

std::u32string Utf16ToUtf32(std::u16string_view u) {
  std::u32string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 combines to U+1F600.
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD.
      out.push_back(kReplacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (char32_t c : DecodeUtf8(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) { return EncodeUtf8(Utf16ToUtf32(utf16)); }

std::wstring Utf8ToWide(std::string_view utf8) {
  // Wide strings are treated as UTF-32 code points, which holds only where wchar_t is 32-bit.
  static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit code points here");
  const std::u32string cps = DecodeUtf8(utf8);
  return std::wstring(cps.begin(), cps.end());
}

std::string WideToUtf8(std::wstring_view wide) {
  return EncodeUtf8(std::u32string(wide.begin(), wide.end()));
}

std::optional<std::string> WideToUtf8Strict(std::wstring_view wide) {
  return EncodeUtf8Strict(std::u32string(wide.begin(), wide.end()));
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  // Counts UTF-16 units, two per code point above U+FFFF, with malformed bytes counting as one
  // U+FFFD each.
  for (char32_t c : DecodeUtf8(utf8)) n += c >= 0x10000 ? 2 : 1;
  return n;
}

int32_t IntValue(std::string_view text) { return ReadInteger<int32_t>(text); }
int64_t LongLongValue(std::string_view text) { return ReadInteger<int64_t>(text); }

bool BoolValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  // After blanks, one sign and leading zeros, the first remaining character decides. "-1" and
  // "yes" are true; "00" and "0.5" are false.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace zk

// ---------------------------------------------------------------------------
// Comparison, case and UTF-16 indexes.


namespace zk {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool IsDigit16(char16_t c) { return c >= u'0' && c <= u'9'; }

icu::UnicodeString ToIcu(std::string_view s) {
  const std::u16string u = Utf8ToUtf16(s);
  return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

std::string FromIcu(const icu::UnicodeString& u) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(u.getBuffer()),
                                         static_cast<std::size_t>(u.length())));
}

}  // namespace

// Orders by UTF-16 code units, unlike UTF-8 byte order: U+1F600 (first unit D83D) sorts before
// U+FF01.
int CompareUtf16(std::string_view a, std::string_view b) {
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  return Sign(x.compare(y));
}

int CompareNumeric(std::string_view a, std::string_view b) {
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (IsDigit16(x[i]) && IsDigit16(y[j])) {
      // Compare the two digit runs by value: skip leading zeros, then the
      // longer run is larger, then the first differing digit decides.
      while (i < x.size() && x[i] == u'0') ++i;
      while (j < y.size() && y[j] == u'0') ++j;
      std::size_t ei = i, ej = j;
      while (ei < x.size() && IsDigit16(x[ei])) ++ei;
      while (ej < y.size() && IsDigit16(y[ej])) ++ej;
      // Equal-valued runs fall through, so "a007" and "a7" compare equal, while "file9" sorts
      // before "file10" because its run is shorter.
      if (ei - i != ej - j) return (ei - i) < (ej - j) ? -1 : 1;
      for (; i < ei; ++i, ++j) {
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
      }
      continue;
    }
    if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
    ++i;
    ++j;
  }
  const bool xEnd = i >= x.size(), yEnd = j >= y.size();
  if (xEnd && yEnd) return 0;
  // When one string runs out first, it sorts first.
  return xEnd ? -1 : 1;
}

int CaseInsensitiveCompare(std::string_view a, std::string_view b) {
  icu::UnicodeString x = ToIcu(a), y = ToIcu(b);
  // Uses ICU's default full case folding, so the result is folded text order, not locale
  // collation.
  return Sign(x.caseCompare(y, U_FOLD_CASE_DEFAULT));
}

std::string Lowercase(std::string_view text) {
  icu::UnicodeString u = ToIcu(text);
  // The root locale gives language-neutral mappings.
  u.toLower(icu::Locale::getRoot());
  return FromIcu(u);
}

std::string ComposedNFC(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII is already in NFC, so ICU is skipped.
  if (ascii) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return std::string(text);
  const icu::UnicodeString u = ToIcu(text);
  // Text that is already normalised is returned as the original bytes, without UTF-8 repair.
  if (nfc->isNormalized(u, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(u, status);
  return U_SUCCESS(status) ? FromIcu(composed) : std::string(text);
}

std::string Uppercase(std::string_view text) {
  icu::UnicodeString u = ToIcu(text);
  u.toUpper(icu::Locale::getRoot());
  return FromIcu(u);
}

std::string Utf16Substring(std::string_view text, std::size_t location, std::size_t length) {
  const std::u16string u = Utf8ToUtf16(text);
  // A location past the end gives empty text; substr clamps the length. Cutting through a
  // surrogate pair leaves a lone half, which becomes U+FFFD.
  if (location >= u.size()) return std::string();
  return Utf16ToUtf8(std::u16string_view(u).substr(location, length));
}

std::optional<std::size_t> Utf16Find(std::string_view text, std::string_view needle) {
  const std::u16string u = Utf8ToUtf16(text), n = Utf8ToUtf16(needle);
  // An empty needle is never found. A result is an index in UTF-16 units, not in bytes.
  if (n.empty()) return std::nullopt;
  const std::size_t at = u.find(n);
  if (at == std::u16string::npos) return std::nullopt;
  return at;
}

}  // namespace zk
