/*
 * Decodes the names and times of 32-byte FAT directory entries. LongNameBefore walks back from a
 * short entry over its long-name entries and joins their UTF-16 units. ShortName builds the 8.3
 * form through CutAtBlank, and FormatFatDateTime prints a date and time word.
 */
#include "filesystems/fat/FatDirEntry.h"

#include <cstdio>

#include "filesystems/fat/FatLayout.h"
#include "platform/foundation/Text.h"

namespace zk::fat {

using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le8;

std::wstring LongNameBefore(Bytes dir, std::size_t index) {
  std::u16string units;
  bool ended = false;
  std::size_t taken = 0;
  // The walk stops at index 0, at kLongNameEntriesMax pieces or at an end mark. Pieces sit in
  // reverse order before the short entry, so reading nearest first yields the name in order.
  for (std::size_t j = index; j > 0 && !ended && taken < kLongNameEntriesMax; --j, ++taken) {
    const Bytes e = zk::fs::Slice(dir, (j - 1) * kEntrySize, kEntrySize);
    if (e.empty() || Le8(e, kAttributes) != kAttrLongName) break;
    // Each piece holds 5+6+2 = 13 UTF-16 units at three separate offsets.
    static constexpr std::pair<std::size_t, int> kParts[] = {
        {kLongNamePart1, 5}, {kLongNamePart2, 6}, {kLongNamePart3, 2}};
    for (auto [off, count] : kParts) {
      for (int k = 0; k < count && !ended; ++k) {
        const char16_t c = Le16(e, off + 2 * std::size_t(k));
        // A terminator or padding unit sets ended, which also stops the outer walk.
        if (c == 0 || c == 0xFFFF) ended = true;
        else units.push_back(c);
      }
    }
  }
  const std::u32string cps = zk::Utf16ToUtf32(units);
  return std::wstring(cps.begin(), cps.end());
}

namespace {
// The bytes up to the first blank; in lower case (ASCII letters only, as
// the systems that set the flag write them) when lower is set.
std::string CutAtBlank(Bytes e, std::size_t off, std::size_t len, bool lower) {
  std::string s;
  for (std::size_t i = 0; i < len; ++i) {
    uint8_t c = Le8(e, off + i);
    if (c == ' ') break;
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    s.push_back(static_cast<char>(c));
  }
  return s;
}
}  // namespace

std::string ShortName(Bytes e, bool withDirExtension) {
  const uint8_t caseFlags = Le8(e, kCaseFlags);
  std::string name = CutAtBlank(e, kName, 8, caseFlags & kLowerCaseBase);
  // The deleted mark replaces the real first character, so '_' keeps such a name readable.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedMark) name[0] = '_';
  const uint8_t attr = Le8(e, kAttributes);
  const std::string ext = CutAtBlank(e, kExtension, 3, caseFlags & kLowerCaseExtension);
  // A name without an extension is shown without a dot.
  const bool withExt = !(attr & kAttrDirectory) || (withDirExtension && attr == kAttrDirectory);
  if (withExt && !ext.empty()) {
    name += '.';
    name += ext;
  }
  return name;
}

std::string FormatFatDateTime(uint16_t date, uint16_t time) {
  char buf[48];
  // Years count from 1980 in bits 9-15, months in bits 5-8 and days in bits 0-4. The time's
  // two-second field in bits 0-4 is not used.
  std::snprintf(buf, sizeof buf, "%d-%.2d-%.2d %.2d:%.2d:%.2d", ((date >> 9) & 0x7F) + 1980,
                (date >> 5) & 0x0F, date & 0x1F, (time >> 11) & 0x1F, (time >> 5) & 0x3F, 0);
  return buf;
}

}  // namespace zk::fat
