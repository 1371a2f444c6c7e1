// Mouse and key events as the views receive them.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSObject.h"

class NSWindow;

enum NSEventType : NSUInteger {
  NSEventTypeLeftMouseDown = 1,
  NSEventTypeLeftMouseUp = 2,
  NSEventTypeRightMouseDown = 3,
  NSEventTypeRightMouseUp = 4,
  NSEventTypeMouseMoved = 5,
  NSEventTypeLeftMouseDragged = 6,
  NSEventTypeMouseEntered = 8,
  NSEventTypeMouseExited = 9,
  NSEventTypeKeyDown = 10,
  NSEventTypeKeyUp = 11,
  NSEventTypeScrollWheel = 22,
};

class NSEvent : public NSObject {
 public:
  NSEventType type() const { return type_; }
  // In the window's content coordinates (bottom-left origin).
  NSPoint locationInWindow() const { return location_; }
  NSEventModifierFlags modifierFlags() const { return modifiers_; }
  NSInteger clickCount() const { return clickCount_; }
  const std::string& characters() const { return characters_; }
  const std::string& charactersIgnoringModifiers() const { return charactersIgnoring_; }
  unsigned short keyCode() const { return keyCode_; }
  std::shared_ptr<NSWindow> window() const { return window_.lock(); }
  CGFloat deltaY() const { return deltaY_; }

  static std::shared_ptr<NSEvent> mouseEvent(NSEventType type, NSPoint location, NSEventModifierFlags modifiers,
                                             NSInteger clickCount, const std::shared_ptr<NSWindow>& window);
  static std::shared_ptr<NSEvent> keyEvent(NSEventType type, NSEventModifierFlags modifiers, std::string characters,
                                           std::string charactersIgnoringModifiers, unsigned short keyCode,
                                           const std::shared_ptr<NSWindow>& window);
  void setDeltaY(CGFloat d) { deltaY_ = d; }

 private:
  NSEventType type_ = NSEventTypeLeftMouseDown;
  NSPoint location_;
  NSEventModifierFlags modifiers_ = 0;
  NSInteger clickCount_ = 0;
  std::string characters_;
  std::string charactersIgnoring_;
  unsigned short keyCode_ = 0;
  CGFloat deltaY_ = 0;
  std::weak_ptr<NSWindow> window_;
};

// Modifier flags of a Qt modifier set (Control is Command, Meta is Control).
NSEventModifierFlags NSModifierFlagsFromQt(int qtModifiers);

// The characters of the keys that type none (as in a key event's
// characters), and the first character of a key event's characters.
enum : char32_t {
  NSUpArrowFunctionKey = 0xF700,
  NSDownArrowFunctionKey = 0xF701,
  NSLeftArrowFunctionKey = 0xF702,
  NSRightArrowFunctionKey = 0xF703,
  NSHomeFunctionKey = 0xF729,
  NSEndFunctionKey = 0xF72B,
  NSPageUpFunctionKey = 0xF72C,
  NSPageDownFunctionKey = 0xF72D,
};
char32_t NSEventKeyCharacter(const NSEvent& event);
// The characters AppKit gives a Qt key (function keys as above, Return as
// "\r", Escape as "\x1b"), else the typed text.
std::string NSEventCharactersForQtKey(int qtKey, int qtModifiers, const std::string& text);
