/*
 * Text helpers shared by the windows. Most of them turn the UTF-8 input into UTF-16, work in code
 * units and turn the result back, so positions and lengths count UTF-16 units. ShowLeng shortens
 * by on-screen weight from Weight and never splits a surrogate pair. VerifyFileType tries the
 * lower-cased Suffix against the category table in order. Size texts use decimal units, date texts
 * first truncate milliseconds to whole seconds, and server error codes become texts through
 * LocalizedText.
 */
#include "toolkit/NSString+MyExtensions.h"

#include <cmath>
#include <limits>

#include "platform/foundation/Date.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"
#include "toolkit/LocalizedText.h"

namespace NSString_MyExtensions {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Weight of one UTF-16 code unit on screen: 2 for the units whose UTF-8 form
// is three bytes long (the CJK characters), else 1; a surrogate half has no
// UTF-8 form of its own and weighs 1.
int Weight(char16_t c) {
  // Each half of a surrogate pair weighs 1, so a character outside the BMP (such as an emoji)
  // weighs 2 in total.
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return 1;
  // U+0800 is the first code point whose UTF-8 form takes three bytes, so Latin, Greek and
  // Cyrillic weigh 1 and a CJK ideograph weighs 2.
  return c >= 0x800 ? 2 : 1;
}

// Milliseconds to whole seconds as the date texts count them: truncated to a
// 64-bit integer, then divided by 1000 towards zero.
double WholeSeconds(double milliseconds) {
  // NaN and infinities become 0 seconds.
  if (!std::isfinite(milliseconds)) return 0;
  // Clamping just below the int64 range (about 9.22e18) keeps the cast that follows well defined.
  constexpr double kLimit = 9.2e18;
  if (milliseconds > kLimit) milliseconds = kLimit;
  if (milliseconds < -kLimit) milliseconds = -kLimit;
  const auto ms = static_cast<int64_t>(milliseconds);
  // Integer division truncates toward zero: 2999 ms gives 2 s and -1500 ms gives -1 s.
  return static_cast<double>(ms / 1000);
}

}  // namespace

std::string md5(std::string_view text) {
  // When there is no NUL, find gives npos and substr keeps the whole text.
  const auto nul = text.find('\0');
  return zk::Md5Hex(text.substr(0, nul));
}

std::string Suffix(std::string_view text) {
  const std::u16string u = zk::Utf8ToUtf16(text);
  const auto dot = u.rfind(u'.');
  // The last dot is used, so "a.tar.GZ" gives ".gz"; with no dot the whole text is used.
  const std::u16string_view ext = dot == std::u16string::npos ? std::u16string_view(u) : std::u16string_view(u).substr(dot);
  return zk::Lowercase(zk::Utf16ToUtf8(ext));
}

std::string SuffixN(std::string_view text) {
  std::string s = Suffix(text);
  // Only one leading dot is removed: ".jpg" gives "jpg".
  if (!s.empty() && s.front() == '.') s.erase(0, 1);
  return s;
}

std::string ExtractHeadStr(std::string_view text, std::string_view separator) {
  const std::u16string u = zk::Utf8ToUtf16(text), sep = zk::Utf8ToUtf16(separator);
  // The separator must be exactly one UTF-16 unit; an empty or longer one returns the text
  // unchanged.
  if (sep.size() != 1) return std::string(text);
  const auto at = u.find(sep[0]);
  if (at == std::u16string::npos) return std::string(text);
  return zk::Utf16ToUtf8(std::u16string_view(u).substr(0, at));
}

std::string ExtractEndStr(std::string_view text, std::string_view separator) {
  const std::u16string u = zk::Utf8ToUtf16(text), sep = zk::Utf8ToUtf16(separator);
  if (sep.size() != 1) return std::string(text);
  const auto at = u.find(sep[0]);
  if (at == std::u16string::npos) return std::string(text);
  // The text after the first separator only: "k=v=w" with "=" gives "v=w".
  return zk::Utf16ToUtf8(std::u16string_view(u).substr(at + 1));
}

std::string ShowLeng(std::string_view text, int maxWeight) {
  const std::u16string u = zk::Utf8ToUtf16(text);
  if (static_cast<int64_t>(u.size()) < maxWeight) return std::string(text);
  int64_t total = 0;
  for (char16_t c : u) total += Weight(c);
  if (total <= maxWeight) return std::string(text);
  // Each side may use half the budget; an odd budget loses one, so 9 gives 4 per side.
  const int half = maxWeight / 2;

  std::size_t head = 0;
  // Takes units from the front while the running weight stays within half. Example: "abcdefghijkl"
  // with 10 gives head "abcde" and tail "hijkl", so the result is "abcde...hijkl".
  for (int64_t w = 0; head < u.size() && w + Weight(u[head]) <= half; ++head) w += Weight(u[head]);
  // Never cut a surrogate pair in two: a half on its own shows as garbage.
  if (head > 0 && IsHighSurrogate(u[head - 1])) --head;

  std::size_t tail = u.size();
  // The tail stops at head, so the two parts never overlap.
  for (int64_t w = 0; tail > head && w + Weight(u[tail - 1]) <= half; --tail) w += Weight(u[tail - 1]);
  // When the tail would start on a low surrogate, its high half was left out, so that low half is
  // dropped as well.
  if (tail < u.size() && IsLowSurrogate(u[tail])) ++tail;

  const std::u16string_view v(u);
  return zk::Format("%@...%@", zk::Utf16ToUtf8(v.substr(0, head)), zk::Utf16ToUtf8(v.substr(tail)));
}

const std::vector<FileCategory>& FileCategories() {
  // Function-local static, built once on the first call. The lists are searched in this order, so
  // the first category that holds an extension wins.
  static const std::vector<FileCategory> kCategories = {
      {"图片",
       {".ai", ".abr", ".ani", ".arw", ".bmp", ".cdr", ".cr2", ".crw", ".dcd", ".dgn", ".dng", ".dxf", ".emf",
        ".exb", ".gif", ".gjd", ".gsp", ".icc", ".ico", ".jnb", ".jpeg", ".jpg", ".max", ".mb", ".nef", ".oci",
        ".orf", ".pcb", ".pef", ".png", ".psd", ".psp", ".pzf", ".qcd", ".qpt", ".qxp", ".raw", ".sdr", ".sdt",
        ".sr2", ".tcw", ".tif", ".tpf", ".vfb", ".wmf", ".x3f", ".dcr", ".wdp", ".rw2", ".icns", ".tiff", ".ps",
        ".eps", ".ppm", ".pic", ".pgm", ".hdr", ".tga", ".webp", ".heic", ".heif"}},
      {"文档",
       {".chm", ".xps", ".xlsx", ".xls", ".wps", ".wpd", ".vsd", ".shw", ".rtf", ".rpt", ".qpw", ".dwg", ".pub",
        ".pptx", ".ppt", ".pps", ".pdf", ".p65", ".one", ".odt", ".ods", ".odp", ".odg", ".odf", ".odb", ".mpp",
        ".hlp", ".et", ".dps", ".docx", ".doc", ".htm", ".html", ".url", ".xml", ".txt", ".nib", ".m", ".h",
        ".java", ".php", ".css", ".sh", ".plist", ".xsl", ".ini", ".key", ".numbers", ".pages", ".swift", ".c",
        ".com", ".cs", ".cpp", ".cc", ".sketch", ".log", ".js", ".map", ".json", ".dotx", ".py", ".rb", ".pl",
        ".hpp", ".hxx", ".csh", ".mm", ".md", ".inl", ".patch", ".cxx", ".xlt", ".xltx", ".csv", ".mk", ".iig",
        ".pch"}},
      {"压缩包",
       {".ace", ".7z", ".ain", ".arj", ".arx", ".sit", ".apk", ".webarchive", ".bag", ".bix", ".b58", ".bz2",
        ".bh", ".bli", ".cpio", ".cru", ".chz", ".z", ".deb", ".sqz", ".gz", ".ha", ".hap", ".hpk", ".hyp", ".cab",
        ".jam", ".jar", ".jrc", ".lzh", ".lim", ".lza", ".lzo", ".lzx", ".mht", ".pll", ".qfc", ".q", ".ark",
        ".arc", ".rar", ".sbc", ".tar", ".ufa", ".uha", ".uc2", ".ue2", ".ice", ".wra", ".imp", ".yc", ".ybs",
        ".zip", ".zoo", ".zz", ".ipa", ".xz", ".tgz", ".exe", ".pkg", ".pak", ".bin", ".dmg"}},
      {"音频",
       {".wma", ".wav", ".s48", ".ram", ".ra", ".ogg", ".mpa", ".mp3", ".mmf", ".mid", ".m4r", ".m4p", ".m4a",
        ".cda", ".au", ".ape", ".amr", ".aiff", ".aif", ".afc", ".aac", ".3gpp", ".caf", ".flac"}},
      {"视频",
       {".wtv", ".wrf", ".wmv", ".webm", ".vob", ".swi", ".swf", ".rmvb", ".rm", ".mxf", ".mts", ".mpg", ".mpeg",
        ".mp4", ".mov", ".mkv", ".mka", ".m4v", ".flv", ".fla", ".f4v", ".dv", ".dif", ".dat", ".avi", ".asf",
        ".3gp", ".3g2", ".ts", ".m2t", ".m2ts"}},
  };
  return kCategories;
}

std::string VerifyFileType(std::string_view name) {
  // Suffix lower-cases and keeps the dot, so "Photo.JPG" matches ".jpg".
  const std::string ext = Suffix(name);
  for (const auto& category : FileCategories()) {
    for (auto e : category.extensions) {
      if (e == ext) return category.name;
    }
  }
  return "其他";
}

std::string CreateFileName(std::string_view extension, int64_t number) {
  // The precision 9 makes at least nine digits with zeros in front; longer numbers are not cut.
  return zk::Format("F%.9lu%@", number, extension);
}

std::string URL_ErrInfo(std::string_view code) {
  // Each known code has a key of the same name, except VerifyFailed, which uses
  // ErrWhenResetPassWord; any other code, empty included, gives ErrNetworkLost.
  if (code == "SignErr") return LocalizedText("SignErr");
  if (code == "InvalidParam") return LocalizedText("InvalidParam");
  if (code == "VerifyInvalid") return LocalizedText("VerifyInvalid");
  if (code == "VerifyFailed") return LocalizedText("ErrWhenResetPassWord");
  if (code == "SMSSendFrequent") return LocalizedText("SMSSendFrequent");
  if (code == "UserIsExist") return LocalizedText("UserIsExist");
  if (code == "UserNotExist") return LocalizedText("UserNotExist");
  if (code == "PassIsError") return LocalizedText("PassIsError");
  if (code == "OldPassIsError") return LocalizedText("OldPassIsError");
  return LocalizedText("ErrNetworkLost");
}

std::string urlEncodeStr(std::string_view text) {
  // Bytes are checked one at a time. Every reserved character is ASCII, so the bytes of multi-byte
  // UTF-8 characters never match and are copied as they are.
  static constexpr std::string_view kReserved = "?!@#$^&%*+,:;='\"`<>()[]{}/\\|";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (kReserved.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('%');
      // The high nibble comes first, then the low one: '/' (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The count goes through a single-precision float (so large counts carry
// float precision); the division itself is done in double.
std::string byte(uint64_t count) {
  // A float holds integers exactly only up to 16,777,216, so larger counts may round, for example
  // 16,777,217 becomes 16,777,216. The unit is still picked from the exact integer count.
  const double n = static_cast<float>(count);
  // The limits are inclusive: 1000 gives "1000.00byte" and 1001 gives "1.00KB".
  if (count <= 1000) return zk::Format("%.02fbyte", n);
  if (count <= 1000000) return zk::Format("%.02fKB", n / 1000.0);
  if (count <= 1000000000) return zk::Format("%.02fMB", n / 1000000.0);
  return zk::Format("%.02fGB", n / 1000000000.0);
}

std::string MB(uint64_t count) {
  const double n = static_cast<float>(count);
  // Rounds to whole units and has no GB step: 2,400,000 gives "2 MB" and 5,000,000,000 gives "5000
  // MB".
  if (count <= 1000) return zk::Format("%.00f byte", n);
  if (count <= 1000000) return zk::Format("%.00f KB", n / 1000.0);
  return zk::Format("%.00f MB", n / 1000000.0);
}

// Computed in double, with no float rounding along the way.
double GetMBSize(uint64_t count) { return static_cast<double>(count) / 1000000.0; }
double GetGBSize(uint64_t count) { return static_cast<double>(count) / 1000000000.0; }
std::string GetMBSizeString(uint64_t count) { return zk::Format("%.02f", GetMBSize(count)); }
std::string GetGBSizeString(uint64_t count) { return zk::Format("%.02f", GetGBSize(count)); }

double TimeIntervalStamp() { return zk::NowSeconds() * 1000.0; }
std::string TimeStamp() { return zk::Format("%.0f", TimeIntervalStamp()); }
std::string TimeStampSeconds() { return zk::Format("%.0f", zk::NowSeconds()); }
// The millisecond timestamp is formatted as integer text, read back as a long long, and then
// formatted as a date.
std::string TimeYYYYMMDD() { return TimeYYYYMMDDTimeInterval(zk::LongLongValue(TimeStamp())); }

std::string TimeYYYYMMDDTimeInterval(double milliseconds) {
  return zk::FormatDate(WholeSeconds(milliseconds), "yyyy-MM-dd");
}

std::string TimeYYYYMMDDhhmmTimeInterval(double milliseconds) {
  return zk::FormatDate(WholeSeconds(milliseconds), "yyyy-MM-dd HH:mm");
}

ColoredText TextColor_color1(std::string_view text, const std::optional<std::string>& substring,
                             const std::optional<std::string>& color) {
  ColoredText out{std::string(text), {}};
  if (substring && color) {
    // Only the first match is coloured; with no match no run is added. Location and length count
    // UTF-16 units.
    if (auto at = zk::Utf16Find(text, *substring)) out.runs.push_back({*at, zk::Utf16Length(*substring), *color});
  }
  return out;
}

ColoredText TextColor_color1_TextColor2_color2(std::string_view text, const std::optional<std::string>& substring1,
                                               const std::optional<std::string>& color1,
                                               const std::optional<std::string>& substring2,
                                               const std::optional<std::string>& color2) {
  ColoredText out = TextColor_color1(text, substring1, color1);
  // The second pair is searched in the whole text on its own, so the two runs may overlap; its run
  // comes after the first in the list.
  ColoredText second = TextColor_color1(text, substring2, color2);
  out.runs.insert(out.runs.end(), second.runs.begin(), second.runs.end());
  return out;
}

}  // namespace NSString_MyExtensions
