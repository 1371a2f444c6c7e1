/*
 * Builds events through two factory functions, one for the pointer and one for keys, and
 * translates Qt's modifiers and keys into the forms the views read. Key characters travel as
 * UTF-8: the Qt key translation encodes the function-key code points with a local encoder, and the
 * key-character reader decodes the first code point back.
 */
#include "platform/appkit/NSEvent.h"

#include <Qt>

std::shared_ptr<NSEvent> NSEvent::mouseEvent(NSEventType type, NSPoint location, NSEventModifierFlags modifiers,
                                             NSInteger clickCount, const std::shared_ptr<NSWindow>& window) {
  auto e = std::make_shared<NSEvent>();
  e->type_ = type;
  e->location_ = location;
  e->modifiers_ = modifiers;
  e->clickCount_ = clickCount;
  // The window is held weakly, so an event that outlives its window reports no window.
  e->window_ = window;
  return e;
}

std::shared_ptr<NSEvent> NSEvent::keyEvent(NSEventType type, NSEventModifierFlags modifiers, std::string characters,
                                           std::string charactersIgnoringModifiers, unsigned short keyCode,
                                           const std::shared_ptr<NSWindow>& window) {
  auto e = std::make_shared<NSEvent>();
  e->type_ = type;
  e->modifiers_ = modifiers;
  e->characters_ = std::move(characters);
  e->charactersIgnoring_ = std::move(charactersIgnoringModifiers);
  e->keyCode_ = keyCode;
  e->window_ = window;
  return e;
}

NSEventModifierFlags NSModifierFlagsFromQt(int m) {
  NSEventModifierFlags f = 0;
  if (m & Qt::ShiftModifier) f |= NSEventModifierFlagShift;
  // Qt's Control becomes Command and Qt's Meta becomes Control, so shortcuts checked against
  // Command answer to Qt's Control.
  if (m & Qt::ControlModifier) f |= NSEventModifierFlagCommand;
  if (m & Qt::MetaModifier) f |= NSEventModifierFlagControl;
  if (m & Qt::AltModifier) f |= NSEventModifierFlagOption;
  if (m & Qt::KeypadModifier) f |= NSEventModifierFlagNumericPad;
  return f;
}

namespace {
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}
}  // namespace

char32_t NSEventKeyCharacter(const NSEvent& event) {
  const std::string& s = event.charactersIgnoringModifiers();
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  // The lead byte gives the count of continuation bytes and the mask for its own payload bits: EF
  // 9C 80 has n = 2 and starts at 0xF, then becomes 0x3DC, then 0xF700.
  const int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> n);
  // Stops at the end of the string, so a cut-short sequence yields a value built only from the
  // bytes present.
  for (int i = 1; i <= n && i < int(s.size()); ++i) c = (c << 6) | (static_cast<unsigned char>(s[size_t(i)]) & 0x3F);
  return c;
}

std::string NSEventCharactersForQtKey(int qtKey, int, const std::string& text) {
  switch (qtKey) {
    case Qt::Key_Up: return Utf8Of(NSUpArrowFunctionKey);
    case Qt::Key_Down: return Utf8Of(NSDownArrowFunctionKey);
    case Qt::Key_Left: return Utf8Of(NSLeftArrowFunctionKey);
    case Qt::Key_Right: return Utf8Of(NSRightArrowFunctionKey);
    case Qt::Key_Home: return Utf8Of(NSHomeFunctionKey);
    case Qt::Key_End: return Utf8Of(NSEndFunctionKey);
    case Qt::Key_PageUp: return Utf8Of(NSPageUpFunctionKey);
    case Qt::Key_PageDown: return Utf8Of(NSPageDownFunctionKey);
    case Qt::Key_Return:
    case Qt::Key_Enter: return "\r";
    case Qt::Key_Escape: return "\x1b";
    case Qt::Key_Tab: return "\t";
    // Every other key gets Qt's typed text unchanged, including keys that type nothing.
    default: return text;
  }
}
