// Text rules shared by every window: digests, extensions and file
// categories, size and time texts, generated file names, server error
// texts, display shortening and URL encoding.
//
// Each function takes the text it works on as its first argument. Lengths
// and positions count UTF-16 code units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace NSString_MyExtensions {

// MD5 of the UTF-8 bytes up to the first NUL, 32 lower-case hex digits.
std::string md5(std::string_view text);

// Lower-cased extension with its dot (photo.JPG -> .jpg); a text without a
// dot gives the whole text lower-cased.
std::string Suffix(std::string_view text);
// The same without the dot.
std::string SuffixN(std::string_view text);

// Before / after the first occurrence of a one-character separator; the
// whole text when there is none (a longer separator never matches).
std::string ExtractHeadStr(std::string_view text, std::string_view separator);
std::string ExtractEndStr(std::string_view text, std::string_view separator);

// The text shortened to a display weight (CJK characters weigh 2) as
// head + "..." + tail; unchanged when it fits.
std::string ShowLeng(std::string_view text, int maxWeight);

// The file category of a name: "图片", "文档", "压缩包", "音频", "视频" or "其他".
std::string VerifyFileType(std::string_view name);

// One category and its extensions (with dots, in their order).
struct FileCategory {
  const char* name;
  std::vector<std::string_view> extensions;
};
// The five categories in the order in which they are tried.
const std::vector<FileCategory>& FileCategories();

// "F" + the number zero-padded to 9 digits + the extension (12, ".jpg" ->
// "F000000012.jpg").
std::string CreateFileName(std::string_view extension, int64_t number);

// The user's message for an error code of the account server.
std::string URL_ErrInfo(std::string_view code);

// Percent-encodes the 28 characters ?!@#$^&%*+,:;='"`<>()[]{}/\| ; all
// other characters (blanks and non-ASCII included) stay as they are.
std::string urlEncodeStr(std::string_view text);

// Size texts with decimal units: byte: "%.02fbyte", "KB", "MB", "GB";
// MB: "%.00f byte", " KB", " MB". Counts are taken as single-precision floats.
std::string byte(uint64_t count);
std::string MB(uint64_t count);
double GetMBSize(uint64_t count);
double GetGBSize(uint64_t count);
std::string GetMBSizeString(uint64_t count);
std::string GetGBSizeString(uint64_t count);

// Clock texts.
std::string TimeStamp();          // milliseconds since 1970, "%.0f"
std::string TimeStampSeconds();   // seconds since 1970, "%.0f"
double TimeIntervalStamp();       // milliseconds since 1970
std::string TimeYYYYMMDD();       // today, "yyyy-MM-dd", local time
// Milliseconds since 1970 (truncated to whole seconds) as local dates.
std::string TimeYYYYMMDDTimeInterval(double milliseconds);
std::string TimeYYYYMMDDhhmmTimeInterval(double milliseconds);

// Text measuring (WidthForString and its family) lives with the windows, in
// toolkit/ui/NSString+MyExtensionsMeasure.h.

// A text with coloured ranges (UTF-16 positions); colours as hex texts.
struct ColoredText {
  struct Run {
    std::size_t location;
    std::size_t length;
    std::string color;
  };
  std::string text;
  std::vector<Run> runs;
};
// Colours the first occurrence of each substring (a pair is used only when
// both its substring and its colour are given).
ColoredText TextColor_color1(std::string_view text, const std::optional<std::string>& substring,
                             const std::optional<std::string>& color);
ColoredText TextColor_color1_TextColor2_color2(std::string_view text, const std::optional<std::string>& substring1,
                                               const std::optional<std::string>& color1,
                                               const std::optional<std::string>& substring2,
                                               const std::optional<std::string>& color2);

}  // namespace NSString_MyExtensions
