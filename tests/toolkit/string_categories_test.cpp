/*
 * Checks the plain string helpers of the NSString and NSArray extensions against tables of inputs
 * and expected outputs. The areas covered are file suffixes and separator splitting, the
 * file-category lookup, byte-size texts, display-weight truncation, generated file names, MD5
 * digests and URL encoding. Further tests cover millisecond timestamps written as local dates,
 * server error and localized texts, coloured text runs and case-insensitive sorting. Tests that
 * set TZ, user defaults or resource files first build a zktest::HermeticRoot. Each failing EXPECT
 * streams its input text, so the report names the table row.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>


#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation_testing.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSArray+MyExtensions.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

using namespace NSString_MyExtensions;

// Suffix keeps the last dot and lower-cases the result, and SuffixN drops the dot. A name with no
// dot yields the whole name lower-cased ("README" gives "readme"). A trailing dot gives "." and
// "", a leading-dot name is all suffix, and letters outside ASCII such as "Ä" are lower-cased too.
TEST(StringCategories, SuffixAndSeparators) {
  struct Case { const char* text; const char* suffix; const char* suffixN; };
  const Case cases[] = {
      {"archive.tar.GZ", ".gz", "gz"}, {"README", "readme", "readme"}, {"", "", ""},
      {"photo.JPG", ".jpg", "jpg"},    {"名字.ÄBC", ".äbc", "äbc"},      {"trailing.", ".", ""},
      {".hidden", ".hidden", "hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Suffix(c.text), c.suffix) << c.text;
    EXPECT_EQ(SuffixN(c.text), c.suffixN) << c.text;
  }
  // ExtractHeadStr returns the text before the first separator and ExtractEndStr the text after
  // it. With no match both return the whole text, as the "abc" row shows. A separator at the very
  // end gives an empty tail.
  struct Sep { const char* text; const char* sep; const char* head; const char* end; };
  const Sep seps[] = {
      {"key=value=x", "=", "key", "value=x"}, {"abc", "=", "abc", "abc"}, {"abc=", "=", "abc", ""},
      {"a==b", "==", "a==b", "a==b"},  // only a one-character separator can match
      {"", "=", "", ""},               {"中|文", "|", "中", "文"},
  };
  for (const auto& s : seps) {
    EXPECT_EQ(ExtractHeadStr(s.text, s.sep), s.head) << s.text;
    EXPECT_EQ(ExtractEndStr(s.text, s.sep), s.end) << s.text;
  }
}

// FileCategories must hold exactly five lists in a fixed order, with the extension counts in
// sizes. Every extension is then looked up through VerifyFileType on an upper-cased name, so the
// lookup must ignore letter case.
TEST(StringCategories, FileCategoryByListOrder) {
  const auto& categories = FileCategories();
  ASSERT_EQ(categories.size(), 5u);
  // The counts pair with names by index. A change to any list's contents must be mirrored here.
  const std::size_t sizes[] = {61, 78, 63, 24, 31};
  const char* names[] = {"图片", "文档", "压缩包", "音频", "视频"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(categories[i].extensions.size(), sizes[i]) << names[i];
    EXPECT_STREQ(categories[i].name, names[i]);
    // Every extension lands in the first list that holds it, in any letter case.
    for (auto ext : categories[i].extensions) {
      // expected becomes the name of the earliest list, at index i or before, that holds ext. It
      // can't stay empty, because list i itself holds ext. The j loop stops as soon as a list has
      // matched.
      std::string expected;
      for (std::size_t j = 0; j <= i && expected.empty(); ++j) {
        for (auto e : categories[j].extensions) {
          if (e == ext) expected = categories[j].name;
        }
      }
      // The name is "File" followed by the upper-cased extension, so an extension listed in two
      // categories must resolve to the first of them.
      EXPECT_EQ(VerifyFileType("File" + zk::Uppercase(std::string(ext))), expected) << ext;
    }
  }
  // Only the last suffix counts: "a.jpg.txt" is judged by its txt part and "a.txt.jpg" by its jpg
  // part. No suffix, an empty name or an unknown suffix all give the fallback category. A trailing
  // space makes "jpg " unknown.
  struct Case { const char* name; const char* category; };
  const Case cases[] = {{"IMG_0001.JPG", "图片"}, {"notes.key", "文档"},    {"movie.mka", "视频"},
                        {"Makefile", "其他"},     {"setup.exe", "压缩包"},  {"x.dmg", "压缩包"},
                        {"song.flac", "音频"},    {"a.jpg.txt", "文档"},    {"a.txt.jpg", "图片"},
                        {"", "其他"},             {"weird.jpg ", "其他"}};
  for (const auto& c : cases) EXPECT_EQ(VerifyFileType(c.name), c.category) << c.name;
}

// Units step by 1000, not 1024, and a value moves up a unit only above 1000: 1000 stays
// "1000.00byte" but 1001 gives "1.00KB". For 1600, 1600/1000 = 1.6 gives "1.60KB" in byte(), and
// MB() rounds it to "2 KB". MB() has no step above megabytes, so UINT64_MAX stays in MB.
TEST(StringCategories, SizeTexts) {
  struct Case { uint64_t n; const char* bytes; const char* mb; };
  const Case cases[] = {
      {0, "0.00byte", "0 byte"},
      {1000, "1000.00byte", "1000 byte"},
      {1001, "1.00KB", "1 KB"},
      {1600, "1.60KB", "2 KB"},
      {1000000, "1000.00KB", "1000 KB"},
      {1000001, "1.00MB", "1 MB"},
      {2500000, "2.50MB", "2 MB"},  // "%.00f" rounds half to even
      {999999999, "1000.00MB", "1000 MB"},
      {1000000001, "1.00GB", "1000 MB"},  // MB: has no gigabyte step
      {1005000001, "1.00GB", "1005 MB"},  // single precision: the exact count would give 1.01GB
      {UINT64_MAX, "18446744073.71GB", "18446744073710 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte(c.n), c.bytes) << c.n;
    EXPECT_EQ(MB(c.n), c.mb) << c.n;
  }
  // GetMBSizeString divides by 1000000 and keeps two decimals: 1234567 gives 1.234567, written
  // "1.23". GetGBSizeString divides 1500000000 by 1e9, giving "1.50".
  EXPECT_EQ(GetMBSizeString(1234567), "1.23");
  EXPECT_EQ(GetGBSizeString(1500000000), "1.50");
  // GetMBSize returns the unrounded quotient, 2500000 / 1000000 = 2.5.
  EXPECT_DOUBLE_EQ(GetMBSize(2500000), 2.5);
}

// ShowLeng weighs ASCII as 1 and CJK characters, and emoji as the rows show, as 2. Text heavier
// than max keeps up to half of max from each end, with "..." between. For "abcdefghijkl" the
// weight is 12 > 10, so each side gets 5: "abcde" and "hijkl". For "a😀😀😀😀😀" at max 8 the half is
// 4: "a😀" weighs 3 and another emoji would make 5, while the tail "😀😀" weighs 4.
TEST(StringCategories, ShowLengByDisplayWeight) {
  struct Case { const char* text; int max; const char* want; };
  const Case cases[] = {
      {"abcdefghi", 10, "abcdefghi"},                        // fewer units than the maximum
      {"abcdefghijkl", 10, "abcde...hijkl"},
      {"abcdefghij", 10, "abcdefghij"},                      // weight equals the maximum
      {"文件名称很长的照片.jpg", 10, "文件....jpg"},          // CJK weighs 2
      {"中文字", 3, "..."},                                   // half the weight (1) holds no CJK character
      {"😀😀😀😀😀😀", 10, "😀😀...😀😀"},                    // pairs are never cut in two
      {"a😀😀😀😀😀", 8, "a😀...😀😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowLeng(c.text, c.max), c.want) << c.text;
  // Every result must still decode as strict UTF-8, so cuts may only fall between whole
  // characters.
  for (const auto& c : cases) EXPECT_TRUE(zk::DecodeUtf8Strict(ShowLeng(c.text, c.max)).has_value());
}

// CreateFileName writes "F", the number padded to nine digits, then the suffix unchanged. A
// ten-digit number is kept whole, not truncated.
TEST(StringCategories, FileNamesDigestsAndUrlEncoding) {
  EXPECT_EQ(CreateFileName(".jpg", 12), "F000000012.jpg");
  EXPECT_EQ(CreateFileName(".mp4", 1234567890), "F1234567890.mp4");
  EXPECT_EQ(CreateFileName("", 0), "F000000000");

  // The md5 helper reads the text only up to its first NUL. So the seven-byte row with an embedded
  // NUL digests just "abc" and matches the "abc" row.
  struct Vector { std::string text; const char* md5; };
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},  // stops at the first NUL
  };
  for (const auto& v : vectors) EXPECT_EQ(md5(v.text), v.md5) << v.text;

  // Each of the 28 reserved characters becomes %XX with upper-case hex. Space, "-_.~" and
  // non-ASCII bytes pass through unchanged, as the next assertions show.
  const std::string reserved = "?!@#$^&%*+,:;='\"`<>()[]{}/\\|";
  // The size check catches a literal that lost or gained a character through escaping.
  ASSERT_EQ(reserved.size(), 28u);
  EXPECT_EQ(urlEncodeStr(reserved),
            "%3F%21%40%23%24%5E%26%25%2A%2B%2C%3A%3B%3D%27%22%60%3C%3E%28%29%5B%5D%7B%7D%2F%5C%7C");
  EXPECT_EQ(urlEncodeStr("a b-_.~中文"), "a b-_.~中文");
  EXPECT_EQ(urlEncodeStr("k=v&x=1"), "k%3Dv%26x%3D1");
}

// The date helpers take milliseconds since the epoch and format them in the TZ zone. 1999 ms
// becomes 1 s. -1999 ms becomes -1 s rather than -2 s, which lands on the last second of 1969 in
// UTC.
TEST(StringCategories, MillisecondDatesInLocalTime) {
  zktest::HermeticRoot root;
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(TimeYYYYMMDDTimeInterval(1999.0), "1970-01-01");
  EXPECT_EQ(TimeYYYYMMDDTimeInterval(-1999.0), "1969-12-31");  // -1 s: division truncates towards zero
  // 1582979415999 ms is 1582979415 s, which is 2020-02-29 12:30:15 UTC. Only hours and minutes are
  // written.
  EXPECT_EQ(TimeYYYYMMDDhhmmTimeInterval(1582979415999.0), "2020-02-29 12:30");
  // 253402300799 s is the last second of the year 9999, the largest four-digit year.
  EXPECT_EQ(TimeYYYYMMDDhhmmTimeInterval(253402300799999.0), "9999-12-31 23:59");
  setenv("TZ", "Asia/Shanghai", 1);
  // The same instant in Asia/Shanghai, eight hours ahead of UTC, reads 20:30.
  EXPECT_EQ(TimeYYYYMMDDhhmmTimeInterval(1582979415999.0), "2020-02-29 20:30");
  // NaN is handled like zero and gives the epoch date.
  EXPECT_EQ(TimeYYYYMMDDTimeInterval(std::nan("")), "1970-01-01");
  // Far past any calendar: clamped, no overflow, still a date.
  EXPECT_TRUE(std::regex_match(TimeYYYYMMDDTimeInterval(1e300), std::regex(R"(\d{4,}-\d\d-\d\d)")))
      << TimeYYYYMMDDTimeInterval(1e300);
  // TimeIntervalStamp is milliseconds as a double, TimeStamp is milliseconds as text, and
  // TimeStampSeconds is seconds as text, scaled by 1000 here. All must lie within 5 s of the wall
  // clock.
  const double now = TimeIntervalStamp();
  const double wall = std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(now, wall, 5000);
  EXPECT_NEAR(zk::LongLongValue(TimeStamp()), wall, 5000);
  EXPECT_NEAR(zk::LongLongValue(TimeStampSeconds()) * 1000.0, wall, 5000);
  // Today as the C library writes it in the same zone.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  // tzset makes localtime_r read the TZ set above, since localtime_r need not consult TZ by
  // itself.
  tzset();
  localtime_r(&t, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  EXPECT_EQ(TimeYYYYMMDD(), today);
}

// URL_ErrInfo maps a server error code to a text in the language named by the "AppLanguage"
// default. An unknown code gets a fixed fallback text, and "VerifyFailed" shares its text with the
// localized key "ErrWhenResetPassWord".
TEST(StringCategories, ServerErrorsAndLocalizedTexts) {
  zktest::HermeticRoot root;
  // The installed resources supply the per-language string tables that URL_ErrInfo and
  // LocalizedText read.
  root.InstallResources();
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject_forKey("zh-Hans", "AppLanguage");
  EXPECT_EQ(URL_ErrInfo("PassIsError"), "密码错误。");
  EXPECT_EQ(URL_ErrInfo("VerifyFailed"), LocalizedText("ErrWhenResetPassWord"));
  EXPECT_EQ(URL_ErrInfo("InvalidParam"), "很抱歉，检测到无效参数，请更新最新版本软件！");
  EXPECT_EQ(URL_ErrInfo("SMSSendFrequent"),
            "您的短信验证请求发送太过频繁，请稍后再重新尝试，如果有紧急事务请联系客服人员。");
  EXPECT_EQ(URL_ErrInfo("SomethingNew"), "网络连接已断开，请稍后重试。");
  defaults->setObject_forKey("en", "AppLanguage");
  EXPECT_EQ(URL_ErrInfo("UserIsExist"), "This account already exists.");
  EXPECT_EQ(URL_ErrInfo("InvalidParam"),
            "Sorry, an invalid parameter was detected. Please update to the latest version.");
  EXPECT_EQ(URL_ErrInfo("SMSSendFrequent"),
            "Too many SMS verification requests. Please try again later; if it is urgent, contact customer service.");
  // LocalizedText looks the key up in the current language's table and returns the key itself when
  // it is missing.
  EXPECT_EQ(LocalizedText("视频"), "Video");
  EXPECT_EQ(LocalizedText("NoSuchKey"), "NoSuchKey");
  // With an unknown language, or with no language default at all, keys also come back unchanged.
  defaults->setObject_forKey("xx", "AppLanguage");  // no such folder
  EXPECT_EQ(LocalizedText("OutApp"), "OutApp");
  defaults->removeObjectForKey("AppLanguage");
  EXPECT_EQ(LocalizedText("OutApp"), "OutApp");

  // A table text used as a format is checked against its arguments.
  root.Write("Applications/Zemvok.app/Contents/Resources/en.lproj/Language.strings",
             "\"Found\" = \"%@ found %d files %s%s%n\";");
  defaults->setObject_forKey("en", "AppLanguage");
  // LocalizedFormat fills only the specifiers that match its arguments: %@ takes "Scan" and %d
  // takes 3. The unmatched %s%s%n are left as literal text.
  EXPECT_EQ(LocalizedFormat("Found", "Scan", 3), "Scan found 3 files %s%s%n");
}

// TextColor_color1 finds the substring and records a run with its location and length in UTF-16
// units. "12" starts at unit 2, after one CJK character and a space. A missing substring or a null
// colour gives no runs.
TEST(StringCategories, ColouredRunsAndSortedLists) {
  const auto one = TextColor_color1("共 12 个文件", std::string("12"), std::string("ff0000"));
  ASSERT_EQ(one.runs.size(), 1u);
  EXPECT_EQ(one.runs[0].location, 2u);
  EXPECT_EQ(one.runs[0].length, 2u);
  EXPECT_TRUE(TextColor_color1("abc", std::string("x"), std::string("ff0000")).runs.empty());
  EXPECT_TRUE(TextColor_color1("abc", std::string("a"), std::nullopt).runs.empty());
  const auto two = TextColor_color1_TextColor2_color2("😀ab", std::string("a"), std::string("1"), std::string("b"),
                                                      std::string("2"));
  ASSERT_EQ(two.runs.size(), 2u);
  // The emoji takes two UTF-16 units, so "a" starts at 2, not 1.
  EXPECT_EQ(two.runs[0].location, 2u);  // after a surrogate pair
  EXPECT_EQ(two.runs[1].color, "2");

  // sorted_ABC compares without case, and words that differ only in case keep their input order:
  // "Apple" came before "apple", and "banana" before "Banana".
  EXPECT_EQ(NSArray_MyExtensions::sorted_ABC({"banana", "Apple", "cherry", "apple", "Banana"}),
            (std::vector<std::string>{"Apple", "apple", "banana", "Banana", "cherry"}));
}

}  // namespace
