// Text helpers shared by the whole program.
//
// Text is UTF-8 in std::string. Lengths and indexes that the user interface
// and the stored formats count in UTF-16 units go through the helpers here,
// and so do the number and boolean readings of texts, which follow the
// platform string rules (leading blanks, optional sign, saturation).
// None of these touch the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// --- Unicode codec -------------------------------------------------------

// Decodes UTF-8 into code points; every malformed sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);
// Decodes UTF-8; nullopt when the bytes are not well-formed UTF-8.
std::optional<std::u32string> DecodeUtf8Strict(std::string_view utf8);

// Encodes code points as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string EncodeUtf8(std::u32string_view cps);
// Encodes code points as UTF-8; nullopt when one is not a Unicode scalar value.
std::optional<std::string> EncodeUtf8Strict(std::u32string_view cps);

// UTF-16 <-> UTF-8. Surrogate pairs are combined; a lone surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16 code units to code points, combining surrogate pairs (lone ones become U+FFFD).
std::u32string Utf16ToUtf32(std::u16string_view utf16);

// wchar_t is 32 bits here: a wide string holds one code point per character.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
std::optional<std::string> WideToUtf8Strict(std::wstring_view wide);

// Number of UTF-16 code units the text takes.
std::size_t Utf16Length(std::string_view utf8);

// --- Number and boolean readings ----------------------------------------

// Leading white space, optional sign, decimal digits; saturates at the type's
// limits; anything unreadable gives 0.
int32_t IntValue(std::string_view text);
int64_t LongLongValue(std::string_view text);
// Leading white space, optional sign, any zeros, then YES when the next
// character is one of Y y T t 1-9.
bool BoolValue(std::string_view text);

// --- Comparison and case --------------------------------------------------

// Ordering of two texts: -1, 0 or 1.
// Plain comparison is by UTF-16 code units, as the platform string class does.
int CompareUtf16(std::string_view a, std::string_view b);
// Numeric comparison: runs of ASCII digits compare by their value (leading
// zeros do not count), everything else by UTF-16 code units ("file9" < "file10").
int CompareNumeric(std::string_view a, std::string_view b);
// Case-insensitive comparison: both texts are case-folded, then compared by
// UTF-16 code units.
int CaseInsensitiveCompare(std::string_view a, std::string_view b);

// Unicode lower and upper case in the root locale (never the process locale).
std::string Lowercase(std::string_view text);
// The text in Unicode normalisation form C (composed: "e" + U+0301 becomes
// U+00E9), so texts that look the same compare the same.
std::string ComposedNFC(std::string_view text);
std::string Uppercase(std::string_view text);

// --- UTF-16 indexes --------------------------------------------------------

// The part of the text from UTF-16 index `location`, `length` units long (clamped
// to the text). A cut through a surrogate pair keeps the lone half as U+FFFD.
std::string Utf16Substring(std::string_view text, std::size_t location, std::size_t length);
// UTF-16 index of the first occurrence of `needle`, or nullopt.
std::optional<std::size_t> Utf16Find(std::string_view text, std::string_view needle);

}  // namespace zk
