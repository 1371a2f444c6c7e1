#include "platform/appkit/NSEvent.h"

#include <Qt>

std::shared_ptr<NSEvent> NSEvent::mouseEvent(NSEventType type, NSPoint location, NSEventModifierFlags modifiers,
                                             NSInteger clickCount, const std::shared_ptr<NSWindow>& window) {
  auto e = std::make_shared<NSEvent>();
  e->type_ = type;
  e->location_ = location;
  e->modifiers_ = modifiers;
  e->clickCount_ = clickCount;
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
  if (m & Qt::ControlModifier) f |= NSEventModifierFlagCommand;
  if (m & Qt::MetaModifier) f |= NSEventModifierFlagControl;
  if (m & Qt::AltModifier) f |= NSEventModifierFlagOption;
  if (m & Qt::KeypadModifier) f |= NSEventModifierFlagNumericPad;
  return f;
}
