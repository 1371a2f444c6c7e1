// Wide (one code point per character) names and paths of the file-system
// readers, and their conversion to and from UTF-8. No locale is involved.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 bytes to a wide string; malformed bytes become U+FFFD.
std::wstring stringToWString(const std::string& text);

// A new zero-terminated UTF-8 array (free with delete[]), or nullptr when the
// text holds a value that is no Unicode scalar (a surrogate, above U+10FFFF).
char* wideToUtf8(const wchar_t* text);

// Converts into buf (size bytes), never splitting a character, and always
// terminates the result when size > 0. Unconvertible text leaves "".
void wideToUtf8Buffer(const wchar_t* text, char* buf, std::size_t size);

// Longest component copied by takePathComponent; the output needs room for
// this many characters plus the terminator.
constexpr std::size_t kMaxPathComponent = 256;

// Copies the component at the cursor into out (see kMaxPathComponent), skips
// the "/" and '"' characters after it, advances the cursor and returns the
// number of characters copied.
std::size_t takePathComponent(const wchar_t*& cursor, wchar_t* out);

// Points just behind the last "/" of text (an empty text when it ends in
// "/"); nullptr for nullptr or a text without "/".
const wchar_t* lastPathComponentW(const wchar_t* text);
