/*
 * Checks the wide-string helpers: splitting a path into components, finding its last component and
 * converting between UTF-8 and wide text, then the TextConversion wrappers and local-time date
 * strings. Each case pins down an edge: repeated or leading separators, quotes, overlong names,
 * invalid surrogates and a too-small output buffer.
 */
#include "filesystems/WideString.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(WideString, TakePathComponent) {
  // The cases show the rules: a component ends at '/' or '"', all separators after it are skipped,
  // and a separator under the cursor is copied, so "//b" yields "/" and leaves "b".
  struct Case { std::wstring path; std::wstring first; std::size_t count; std::wstring rest; };
  const Case cases[] = {
      {L"Documents/report.doc", L"Documents", 9, L"report.doc"},
      {L"a//b", L"a", 1, L"b"},
      {L"", L"", 0, L""},
      {L"/x", L"/x", 2, L""},  // the separator under the cursor is copied
      {L"//b", L"/", 1, L"b"},
      {L"say\"hi\"/x", L"say", 3, L"hi\"/x"},
      {L"名字/文件", L"名字", 2, L"文件"},
  };
  for (const auto& c : cases) {
    const wchar_t* cur = c.path.c_str();
    wchar_t out[kMaxPathComponent + 1];
    EXPECT_EQ(takePathComponent(cur, out), c.count);
    EXPECT_EQ(std::wstring(out), c.first);
    EXPECT_EQ(std::wstring(cur), c.rest);
  }
  // Copies at most 256 characters of an overlong name and leaves the cursor on the first uncopied
  // one.
  std::wstring longName(300, L'x');
  longName[256] = L'Y';
  const wchar_t* cur = longName.c_str();
  wchar_t out[kMaxPathComponent + 1];
  EXPECT_EQ(takePathComponent(cur, out), 256u);
  EXPECT_EQ(*cur, L'Y');
}

TEST(WideString, LastPathComponent) {
  // Returns the text after the last '/', an empty string for a trailing slash, and null when there
  // is no slash or no string.
  std::wstring a = L"dir/file", b = L"dir/", c = L"file";
  EXPECT_EQ(std::wstring(lastPathComponentW(a.c_str())), L"file");
  EXPECT_EQ(std::wstring(lastPathComponentW(b.c_str())), L"");
  EXPECT_EQ(lastPathComponentW(c.c_str()), nullptr);
  EXPECT_EQ(lastPathComponentW(nullptr), nullptr);
}

TEST(WideString, Utf8Conversions) {
  EXPECT_EQ(stringToWString("照片 \xF0\x9F\x98\x80.jpg"), std::wstring(L"照片 \U0001F600.jpg"));
  std::unique_ptr<char[]> u(wideToUtf8(L"é中\U0001F600"));
  ASSERT_TRUE(u);
  EXPECT_STREQ(u.get(), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // A lone low surrogate cannot be encoded, so the whole conversion returns null instead of
  // partial text.
  const wchar_t bad[] = {L'a', wchar_t(0xDC00), 0};
  EXPECT_EQ(wideToUtf8(bad), nullptr);

  // Five bytes hold four bytes of text plus the terminator: "ab" followed by 中 would need six, so
  // only "ab" fits, while "abcd" fills it exactly.
  char buf[5];
  wideToUtf8Buffer(L"ab中文", buf, sizeof buf);  // a character is never split
  EXPECT_STREQ(buf, "ab");
  wideToUtf8Buffer(L"abcd", buf, sizeof buf);
  EXPECT_STREQ(buf, "abcd");
}

}  // namespace

#include <cstdlib>
#include <ctime>

#include "filesystems/TextConversion.h"

namespace {

TEST(TextConversion, WideAndUtf8) {
  EXPECT_EQ(wideToNSString(L"照片\U0001F600.jpg"), std::optional<std::string>("照片\xF0\x9F\x98\x80.jpg"));
  EXPECT_EQ(wideToNSString(L""), std::optional<std::string>(""));
  // A lone high surrogate gives std::nullopt; going the other way, std::nullopt and invalid UTF-8
  // such as a 0xFF byte both give an empty string.
  const wchar_t lone[] = {L'a', wchar_t(0xD800), 0};
  EXPECT_EQ(wideToNSString(lone), std::nullopt);

  EXPECT_EQ(nsStringToWString(std::string("/Volumes/U盘/")), std::wstring(L"/Volumes/U盘/"));
  EXPECT_EQ(nsStringToWString(std::nullopt), L"");
  EXPECT_EQ(nsStringToWString(std::string("ab\xFF")), L"");
}

TEST(TextConversion, EpochToDateStringUsesLocalZone) {
  // Under POSIX rules "CST-8" is eight hours ahead of UTC, so epoch 0 reads 08:00; TZ goes back to
  // UTC afterwards so later tests in the process see UTC again.
  setenv("TZ", "CST-8", 1);  // POSIX form: needs no time-zone files
  tzset();
  EXPECT_EQ(epochToDateString(0), "1970-01-01 08:00:00");
  EXPECT_EQ(epochToDateString(1735752780), "2025-01-02 01:33:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(epochToDateString(1735752780), "2025-01-01 17:33:00");
}

}  // namespace
