/*
 * Converts between wide names and UTF-8 through the program's codec, and splits wide paths. The
 * two narrowing conversions are strict: text holding a non-scalar value gives nullptr or "".
 * takePathComponent and lastPathComponentW walk a path in place without allocating.
 */
#include "filesystems/WideString.h"

#include <cstring>
#include <cwchar>

#include "platform/foundation/Text.h"

std::wstring stringToWString(const std::string& text) {
  // Stop at an embedded zero, as a C text would.
  return zk::Utf8ToWide(std::string_view(text.c_str()));
}

char* wideToUtf8(const wchar_t* text) {
  if (!text) return nullptr;
  auto utf8 = zk::WideToUtf8Strict(std::wstring_view(text));
  if (!utf8) return nullptr;
  // The copy includes the terminator; the caller owns the array.
  char* out = new char[utf8->size() + 1];
  std::memcpy(out, utf8->c_str(), utf8->size() + 1);
  return out;
}

void wideToUtf8Buffer(const wchar_t* text, char* buf, std::size_t size) {
  if (!buf || size == 0) return;
  buf[0] = 0;
  if (!text) return;
  auto utf8 = zk::WideToUtf8Strict(std::wstring_view(text));
  if (!utf8) return;
  std::size_t n = utf8->size();
  // Truncation example: "abé" is 4 bytes and size is 4, so n starts at 3. Byte 3 is é's
  // continuation byte, so n backs up to 2 and buf holds "ab".
  if (n > size - 1) {
    n = size - 1;
    // Back up to the start of a character.
    while (n > 0 && (static_cast<unsigned char>((*utf8)[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buf, utf8->data(), n);
  buf[n] = 0;
}

// Copies until the character just copied is followed by '/' or '"', or until kMaxPathComponent
// characters. Example: L"DCIM/100/" copies "DCIM", returns 4 and leaves the cursor at "100/".
std::size_t takePathComponent(const wchar_t*& cursor, wchar_t* out) {
  const wchar_t* p = cursor;
  std::size_t n = 0;
  while (*p != 0 && n < kMaxPathComponent) {
    out[n++] = *p++;
    if (*p == L'/' || *p == L'"') break;
  }
  out[n] = 0;
  while (*p == L'/' || *p == L'"') ++p;
  cursor = p;
  return n;
}

const wchar_t* lastPathComponentW(const wchar_t* text) {
  if (!text) return nullptr;
  // Scans backward from the end, so the last '/' wins.
  for (std::size_t i = std::wcslen(text); i > 0; --i) {
    if (text[i - 1] == L'/') return text + i;
  }
  return nullptr;
}
