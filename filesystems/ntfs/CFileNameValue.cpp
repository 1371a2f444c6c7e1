/*
 * Reads the name held in an NTFS $FILE_NAME value, given as a byte view, and compares it with
 * search names. SetValue only takes a value whose declared name fits inside the bytes, and then
 * builds an upper-cased copy of the name at once. CompareName matches against that copy, so every
 * comparison uses the same case mapping. The mapping uses a private locale created on first use,
 * and falls back to plain ASCII when no locale can be created.
 */
#include "filesystems/ntfs/CFileNameValue.h"

#include <locale.h>
#include <wctype.h>

#include <cwchar>
#include <string>

using namespace ntfs;

namespace {

// A private UTF-8 locale object for case mapping, so the result does not
// depend on (or change) the process locale.
locale_t CaseLocale() {
  // Initialised once, on the first call, and never freed. If neither "C.UTF-8" nor "C" can be
  // created, this holds a null locale and UpperChar uses its ASCII branch.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

uint16_t NameUnit(ByteView v, int32_t i) { return v.U16(fname::kName + 2 * std::size_t(i)); }

}  // namespace

wchar_t CFileNameValue::UpperChar(wchar_t c) {
  locale_t loc = CaseLocale();
  if (loc) return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
  // ASCII fallback: 'a' (0x61) becomes 'A' (0x41), and every other character is returned
  // unchanged.
  return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
}

void CFileNameValue::SetValue(ByteView value) {
  // Everything is reset first, so a rejected value leaves no name from the value held before.
  m_FileName = ByteView();
  m_NameLength = 0;
  m_UpperName.reset();
  if (!value.Has(0, fname::kName)) return;
  const int32_t units = value.U8(fname::kNameLength);
  // The length byte counts UTF-16 units of 2 bytes each. A 12-unit name needs 24 bytes starting at
  // fname::kName.
  if (!value.Has(fname::kName, 2 * std::size_t(units))) return;
  m_FileName = value;
  m_NameLength = units;
  BuildUpperName();
}

int32_t CFileNameValue::GetName(wchar_t* buffer, int32_t capacity) const {
  if (!HasValue() || m_NameLength == 0) return 0;
  // The check uses the unit count, so a name made of surrogate pairs needs more room than its
  // combined output. A negative return tells the caller how many units the name has.
  if (!buffer || capacity <= m_NameLength) return -m_NameLength;
  int32_t out = 0;
  for (int32_t i = 0; i < m_NameLength; ++i) {
    uint32_t u = NameUnit(m_FileName, i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < m_NameLength) {
      const uint32_t lo = NameUnit(m_FileName, i + 1);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Worked example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A high surrogate with no low surrogate after it is copied as it is.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    buffer[out++] = static_cast<wchar_t>(u);
  }
  buffer[out] = 0;
  return out;
}

void CFileNameValue::BuildUpperName() {
  m_UpperName.reset();
  if (!HasValue() || m_NameLength == 0) return;
  m_UpperName.reset(new wchar_t[std::size_t(m_NameLength) + 1]);
  for (int32_t i = 0; i < m_NameLength; ++i) {
    // Each UTF-16 unit is mapped on its own, so the copy stays aligned unit for unit with the
    // stored name.
    m_UpperName[i] = UpperChar(static_cast<wchar_t>(NameUnit(m_FileName, i)));
  }
  m_UpperName[m_NameLength] = 0;
}

bool CFileNameValue::IsWin32Name() const {
  // Names in the DOS-only namespace are excluded; names in any other namespace count.
  return HasValue() && m_NameLength > 0 && m_FileName.U8(fname::kNameSpace) != fname::kDosSpace;
}

int32_t CFileNameValue::CompareName(const wchar_t* name) const {
  if (!name) return 1;
  const std::size_t len = std::wcslen(name);
  if (len > 256) return 1;
  // Index keys hold UTF-16 units, so characters beyond the BMP are compared
  // as their surrogate pairs.
  std::wstring upper;
  upper.reserve(len + 8);
  for (std::size_t i = 0; i < len; ++i) {
    const uint32_t c = static_cast<uint32_t>(name[i]);
    // Characters above the BMP are split into a pair of units and not case-mapped, to match the
    // per-unit upper copy. For example, 0x1F600 becomes 0xD83D 0xDE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      upper.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      upper.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      upper.push_back(UpperChar(static_cast<wchar_t>(c)));
    }
  }
  // With an empty name, any non-empty search name compares as greater.
  const wchar_t* mine = m_UpperName ? m_UpperName.get() : L"";
  return std::wcscmp(upper.c_str(), mine);
}
