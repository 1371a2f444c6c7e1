// Conversions between the wide texts of the file-system code and the UTF-8
// texts of the rest of the program, and the date text of a time stamp.
// They use the program's own codec; the process locale is never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The whole wide text as UTF-8; nullopt when it holds a value that is no
// Unicode scalar (a surrogate or a value above U+10FFFF).
std::optional<std::string> wideToNSString(const std::wstring& text);

// UTF-8 text to a wide text; nullopt or malformed UTF-8 gives an empty text.
std::wstring nsStringToWString(const std::optional<std::string>& text);

// "yyyy-MM-dd HH:mm:ss" of seconds since 1970 in the local time zone.
std::string epochToDateString(int64_t seconds);
