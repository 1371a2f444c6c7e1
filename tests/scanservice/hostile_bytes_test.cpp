// What the service makes of hostile bytes from the medium: text previews
// that are always valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanservice/FileContents.h"

namespace {

using zk::scanservice::Bytes;

// Runs raw bytes through the "txt" preview and returns its text, or "<nil>" when the preview has
// none, so a missing text can never pass as an empty one.
std::string PreviewText(const std::string& raw) {
  const auto p = zk::scanservice::MakePreview("txt", Bytes(raw.begin(), raw.end()));
  return p.text.value_or("<nil>");
}

TEST(TextPreview, IllFormedUtf8IsReplacedAndWellFormedKept) {
  // R is the sequence the preview puts in place of each rejected byte.
  const std::string R = "\xEF\xBF\xBD";
  // Each byte of an ill-formed sequence becomes its own R, so the three-byte overlong
  // "\xE0\x80\xAF" gives three; a sequence cut off by the end is dropped instead, so "ab\xE4\xB8"
  // gives "ab".
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ascii, NUL dropped", std::string("a\0b", 3), "ab"},
      {"well-formed 2, 3, 4 bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong slash (2 bytes)", "a\xC0\xAFz", "a" + R + R + "z"},
      {"overlong NUL (2 bytes)", "\xC1\x80", R + R},
      {"overlong slash (3 bytes)", "\xE0\x80\xAF", R + R + R},
      {"overlong (4 bytes)", "\xF0\x8F\xBF\xBFx", R + R + R + R + "x"},
      {"high surrogate", "\xED\xA0\x80x", R + R + R + "x"},
      {"low surrogate", "\xED\xBF\xBFx", R + R + R + "x"},
      {"past U+10FFFF", "\xF4\x90\x80\x80x", R + R + R + R + "x"},
      {"F5 lead", "\xF5\x80\x80\x80x", R + R + R + R + "x"},
      {"stray continuation", "\x80x", R + "x"},
      {"lead without its tail", "\xE4\xB8x", R + R + "x"},
      {"cut by the end", "ab\xE4\xB8", "ab"},
  };
  // The case's label goes into the failure message, so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(PreviewText(c.in), c.out) << c.what;
}

}  // namespace
