/*
 * Formats printf-style text from typed arguments. FormatArgs scans the format, ParseConversion
 * reads each conversion into a Conversion, and arguments are picked sequentially or by n$
 * position. Convert turns each argument into text, mostly by rebuilding a C conversion with a
 * fixed length and passing one value to snprintf. Strings, characters and %@ are padded in code
 * points by Pad instead. A conversion that cannot be read, or whose argument is missing or of the
 * wrong kind, is copied as written and makes the result not clean.
 */
#include "platform/foundation/Format.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/foundation/Text.h"

namespace zk {
namespace {

// Widths and precisions above this are refused: a table text must not be
// able to make us allocate without bound.
constexpr int kMaxWidth = 4096;

// One conversion as read from the format. Width and precision are -1 when absent, and their *Arg
// fields say whether the value comes from an argument instead.
struct Conversion {
  std::string flags;
  int width = -1;
  int widthArg = 0;  // 0 none, -1 next argument, n>0 argument n (1-based)
  int precision = -1;
  int precisionArg = 0;
  int position = 0;  // n of n$, 0 when sequential
  std::string length;
  char conversion = 0;
};

// Reads decimal digits, saturating at one million so a long digit run cannot overflow. Returns
// false without moving i when no digit is there.
bool ReadNumber(std::string_view f, std::size_t& i, int& out) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
  long v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i] - '0');
    if (v > 1000000) v = 1000000;
    ++i;
  }
  out = static_cast<int>(v);
  return true;
}

// Parses the conversion that starts after '%' at f[i]; on success i points
// past it.
bool ParseConversion(std::string_view f, std::size_t& i, Conversion& s) {
  // n$ position
  {
    // The digits are read on a copy of i, because "%5d" is a width and only "%2$d" is a position.
    std::size_t j = i;
    int n;
    if (ReadNumber(f, j, n) && j < f.size() && f[j] == '$' && n > 0) {
      s.position = n;
      i = j + 1;
    }
  }
  // Flags may repeat and come in any order; each is kept once. The grouping flag ' is accepted but
  // dropped.
  while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0' || f[i] == '\'')) {
    if (f[i] != '\'' && s.flags.find(f[i]) == std::string::npos) s.flags.push_back(f[i]);
    ++i;
  }
  // A '*' takes the value from an argument, either the next one or the one named by "*n$";
  // otherwise the digits give the value directly.
  auto readStarOrNumber = [&](int& value, int& arg) {
    if (i < f.size() && f[i] == '*') {
      ++i;
      std::size_t j = i;
      int n;
      if (ReadNumber(f, j, n) && j < f.size() && f[j] == '$' && n > 0) {
        arg = n;
        i = j + 1;
      } else {
        arg = -1;
      }
      return true;
    }
    return ReadNumber(f, i, value);
  };
  readStarOrNumber(s.width, s.widthArg);
  if (i < f.size() && f[i] == '.') {
    ++i;
    // A lone '.' means precision zero, as in C; "%.f" is an example.
    if (!readStarOrNumber(s.precision, s.precisionArg)) s.precision = 0;
  }
  // The two-letter modifiers are listed before their one-letter prefixes, so "hh" is never read as
  // "h".
  static const char* const kLengths[] = {"hh", "ll", "h", "l", "q", "L", "z", "j", "t"};
  for (const char* l : kLengths) {
    if (f.substr(i).starts_with(l)) {
      s.length = l;
      i += s.length.size();
      break;
    }
  }
  if (i >= f.size()) return false;
  s.conversion = f[i++];
  // Only these conversion letters are honoured. Any other letter, including n, makes the
  // conversion fail.
  return std::string_view("diouxXDOUcCsS@pfFeEgGaA%").find(s.conversion) != std::string_view::npos;
}

// Width in bits that the length modifier gives an integer conversion.
int IntegerBits(const Conversion& s) {
  // D, O and U are always 64-bit. No modifier means 32 bits, and any modifier other than h or hh
  // means 64 bits.
  if (s.conversion == 'D' || s.conversion == 'O' || s.conversion == 'U') return 64;
  if (s.length == "hh") return 8;
  if (s.length == "h") return 16;
  if (s.length.empty()) return 32;
  return 64;
}

// Narrows a value to the conversion's width as C's argument conversion would; for example, 300
// printed with %hhd gives 44.
int64_t TruncateSigned(int64_t v, int bits) {
  switch (bits) {
    case 8: return static_cast<int8_t>(v);
    case 16: return static_cast<int16_t>(v);
    case 32: return static_cast<int32_t>(v);
    default: return v;
  }
}

// For example, -1 printed with %u (32 bits) gives 4294967295.
uint64_t TruncateUnsigned(int64_t v, int bits) {
  const auto u = static_cast<uint64_t>(v);
  switch (bits) {
    case 8: return static_cast<uint8_t>(u);
    case 16: return static_cast<uint16_t>(u);
    case 32: return static_cast<uint32_t>(u);
    default: return u;
  }
}

// Formats one value with snprintf, retrying with an exact-size buffer when 128 bytes are not
// enough. A format error gives an empty string.
std::string CFormat(const std::string& cfmt, auto value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, cfmt.c_str(), value);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), cfmt.c_str(), value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Pads a text to the width counted in characters (code points).
std::string Pad(std::string text, const Conversion& s) {
  // The precision cuts the text to that many code points, so "héllo" with %.2s gives "hé". The
  // width then pads with spaces, on the right when '-' is set.
  if (s.precision >= 0) {
    const std::u32string cps = DecodeUtf8(text);
    if (cps.size() > static_cast<std::size_t>(s.precision)) text = EncodeUtf8(std::u32string_view(cps).substr(0, s.precision));
  }
  if (s.width > 0) {
    const std::size_t len = DecodeUtf8(text).size();
    if (len < static_cast<std::size_t>(s.width)) {
      const std::string fill(static_cast<std::size_t>(s.width) - len, ' ');
      text = s.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
  }
  return text;
}

// The description of a number for %@.
std::string Describe(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::Signed: return std::to_string(a.bits());
    case FormatArg::Kind::Unsigned: return std::to_string(static_cast<uint64_t>(a.bits()));
    case FormatArg::Kind::Real: {
      // Whole finite reals below 1e15 print without a fraction, so 3.0 gives "3". Other reals use
      // 17 significant digits, enough to read the same double back.
      if (std::isfinite(a.real()) && a.real() == std::trunc(a.real()) && std::fabs(a.real()) < 1e15)
        return CFormat("%.0f", a.real());
      return CFormat("%.17g", a.real());
    }
    case FormatArg::Kind::Text: return std::string(a.text());
    case FormatArg::Kind::Nil: return "(null)";
    case FormatArg::Kind::Pointer: return CFormat("%p", reinterpret_cast<void*>(static_cast<uintptr_t>(a.bits())));
  }
  return std::string();
}

bool IsInteger(const FormatArg& a) {
  return a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Unsigned;
}

// Rebuilds a C conversion with the parsed flags, width and precision but a length chosen by the
// caller, so snprintf receives the type it is given. For example, "%-5hd" becomes "%-5lld".
std::string CConversion(const Conversion& s, std::string_view length, char conversion) {
  std::string out = "%" + s.flags;
  if (s.width >= 0) out += std::to_string(s.width);
  if (s.precision >= 0) out += "." + std::to_string(s.precision);
  out += length;
  out.push_back(conversion);
  return out;
}

// Converts one argument; nullopt when it does not fit the conversion.
std::optional<std::string> Convert(const Conversion& s, const FormatArg& a) {
  const char c = s.conversion;
  switch (c) {
    case 'd': case 'i': case 'D': {
      if (!IsInteger(a)) return std::nullopt;
      // The value is first narrowed to the modifier's width, then passed as long long.
      return CFormat(CConversion(s, "ll", 'd'), static_cast<long long>(TruncateSigned(a.bits(), IntegerBits(s))));
    }
    case 'o': case 'u': case 'x': case 'X': case 'O': case 'U': {
      if (!IsInteger(a)) return std::nullopt;
      // O and U are the 64-bit spellings of o and u.
      const char conv = c == 'O' ? 'o' : (c == 'U' ? 'u' : c);
      return CFormat(CConversion(s, "ll", conv), static_cast<unsigned long long>(TruncateUnsigned(a.bits(), IntegerBits(s))));
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
      double v;
      // Integer arguments are also accepted here and converted to double.
      if (a.kind() == FormatArg::Kind::Real) v = a.real();
      else if (a.kind() == FormatArg::Kind::Signed) v = static_cast<double>(a.bits());
      else if (a.kind() == FormatArg::Kind::Unsigned) v = static_cast<double>(static_cast<uint64_t>(a.bits()));
      else return std::nullopt;
      return CFormat(CConversion(s, "", c), v);
    }
    case 'c': case 'C': {
      if (!IsInteger(a)) return std::nullopt;
      // Plain %c takes the low byte, %c with any modifier takes 32 bits, %C takes 16 bits, and %lC
      // takes 32 bits.
      char32_t cp = c == 'c' && s.length.empty() ? static_cast<unsigned char>(a.bits())
                                                 : static_cast<char32_t>(TruncateUnsigned(a.bits(), c == 'C' ? 16 : 32));
      if (c == 'C' && s.length == "l") cp = static_cast<char32_t>(TruncateUnsigned(a.bits(), 32));
      Conversion t = s;
      // A precision has no meaning for a single character, so only the width is applied.
      t.precision = -1;
      return Pad(EncodeUtf8(std::u32string(1, cp)), t);
    }
    case 's': case 'S':
      if (a.kind() == FormatArg::Kind::Text) return Pad(std::string(a.text()), s);
      if (a.kind() == FormatArg::Kind::Nil) return Pad("(null)", s);
      return std::nullopt;
    case '@':
      return Pad(Describe(a), s);
    case 'p':
      // The raw bits are printed in hex with a 0x prefix, whether the argument is a pointer, an
      // integer or nil. Any precision is dropped.
      if (a.kind() == FormatArg::Kind::Pointer || IsInteger(a) || a.kind() == FormatArg::Kind::Nil) {
        Conversion t = s;
        t.precision = -1;
        return Pad(CFormat("0x%llx", static_cast<unsigned long long>(a.bits())), t);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Copies the text between conversions and appends each converted piece. When clean is given, it
// ends true only if every conversion was read and converted.
std::string FormatArgs(std::string_view f, std::span<const FormatArg> args, bool* clean) {
  std::string out;
  out.reserve(f.size() + 16);
  bool ok = true;
  std::size_t next = 0;  // next sequential argument
  // Positional and sequential conversions share one argument list: n$ picks index n-1 without
  // moving the sequential counter, and an index past the end yields null.
  auto take = [&](int position) -> const FormatArg* {
    std::size_t index;
    if (position > 0) index = static_cast<std::size_t>(position - 1);
    else index = next++;
    return index < args.size() ? &args[index] : nullptr;
  };
  std::size_t i = 0;
  while (i < f.size()) {
    const std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    std::size_t j = pct + 1;
    Conversion s;
    if (!ParseConversion(f, j, s)) {
      // Not a conversion we honour (%n, a stray % at the end, ...): keep the text.
      ok = false;
      // The text from '%' to the point where parsing stopped is copied unchanged, clamped to the
      // end of the format.
      out.append(f.substr(pct, (j > f.size() ? f.size() : j) - pct));
      i = j;
      continue;
    }
    if (s.conversion == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    bool fits = true;
    // Star width and precision take their arguments before the value's own argument, as in C:
    // "%*d" with 5 and 42 pads 42 to five places.
    for (auto [value, arg] : {std::pair<int*, int>{&s.width, s.widthArg}, {&s.precision, s.precisionArg}}) {
      if (arg == 0) continue;
      const FormatArg* a = take(arg > 0 ? arg : 0);
      if (!a || !IsInteger(*a)) {
        fits = false;
        continue;
      }
      int64_t v = TruncateSigned(a->bits(), 32);
      // A negative star width means left alignment, as in C, so -5 becomes width 5 with '-'. A
      // negative star precision becomes -1, meaning none.
      if (value == &s.width && v < 0) {
        if (s.flags.find('-') == std::string::npos) s.flags.push_back('-');
        v = -v;
      }
      *value = v < 0 ? -1 : static_cast<int>(v);
    }
    // The limit stops a format from asking for a huge buffer; an oversized width or precision
    // falls back to copying the conversion text.
    if (s.width > kMaxWidth || s.precision > kMaxWidth) fits = false;
    const FormatArg* a = take(s.position);
    std::optional<std::string> piece;
    if (fits && a) piece = Convert(s, *a);
    if (piece) {
      out += *piece;
    } else {
      ok = false;
      // A missing argument, an argument of the wrong kind or an oversized width leaves the
      // conversion text in the output; for example, "%d" with a text argument stays "%d".
      out.append(f.substr(pct, j - pct));
    }
    i = j;
  }
  if (clean) *clean = ok;
  return out;
}

}  // namespace zk
