#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"

namespace NSTextFieldExpansion {

std::shared_ptr<NSTextField> CreateLabel(NSRect frame) {
  auto label = std::make_shared<NSTextField>(frame);
  label->setDrawsBackground(false);
  label->setBordered(false);
  label->setBezeled(false);
  label->setEditable(false);
  label->setSelectable(false);
  return label;
}

void Install() { NSTextField::setKeyEquivalentHook(&performKeyEquivalent); }

bool performKeyEquivalent(NSTextField& field, NSEvent* event) {
  auto window = field.window();
  auto first = window ? window->firstResponder() : nullptr;
  // The field editor of this layer is the field's own line edit, so the
  // first responder is the field itself (text views count the same way).
  const bool textResponder = first && dynamic_cast<NSTextField*>(first.get()) != nullptr;
  if (textResponder &&
      (event->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask & ~NSEventModifierFlagNumericPad &
       ~NSEventModifierFlagFunction & ~NSEventModifierFlagCapsLock) == NSEventModifierFlagCommand) {
    const std::string& key = event->charactersIgnoringModifiers();
    if (key == "c") return NSApp()->sendAction_to_from(ZK_SEL(NSTextField, copy), nullptr, &field);
    if (key == "v") return NSApp()->sendAction_to_from(ZK_SEL(NSTextField, paste), nullptr, &field);
  }
  return field.BasePerformKeyEquivalent(event);
}

}  // namespace NSTextFieldExpansion
