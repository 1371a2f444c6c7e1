/*
 * Each helper creates a view in the coordinates of `parent`, adds it as a subview and registers it
 * under `name` in the controller's outlet table, where the controller later finds it by that name.
 * The two button helpers also point the button's target and action at the controller.
 */
#include "ui/account/AccountWindowParts.h"

#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSViewEffect.h"

using NSColorExternal::ColorHex;

namespace AccountWindowParts {

std::shared_ptr<NSTextField> Field(NSWindowController& owner, NSView& parent, const std::string& name,
                                   const std::string& backgroundName, NSRect frame, bool secure,
                                   std::shared_ptr<NSViewColor>* background) {
  auto back = std::make_shared<NSViewColor>(frame);
  back->setBackgroundColor(ColorHex("eef4f8"));
  back->setCornerRadius(3);
  parent.addSubview(back);
  owner.setOutlet(backgroundName, back);
  // The optional out-pointer lets a caller keep the background view without looking up its outlet.
  if (background) *background = back;
  // The field is 22 points high, inset 10 points on each side and centred vertically: a 300 by 40
  // background gives a field at y = (40 - 22) / 2 = 9, 280 points wide.
  const NSRect inner = NSMakeRect(10, (frame.size.height - 22) / 2, frame.size.width - 20, 22);
  std::shared_ptr<NSTextField> field =
      secure ? std::make_shared<NSSecureTextField>(inner) : std::make_shared<NSTextField>(inner);
  field->setBordered(false);
  field->setBezeled(false);
  field->setDrawsBackground(false);
  field->setFont(NSFont::systemFontOfSize(13));
  back->addSubview(field);
  owner.setOutlet(name, field);
  return field;
}

std::shared_ptr<NSButton> FilledButton(NSWindowController& owner, NSView& parent, const std::string& name,
                                       NSRect frame, SEL action, const char* fill) {
  auto b = std::make_shared<NSButton>(frame);
  b->setBordered(false);
  b->setFocusRingType(NSFocusRingTypeNone);
  b->setFont(NSFont::systemFontOfSize(14));
  b->setWantsLayer(true);
  b->layer()->setBackgroundColor(ColorHex(fill));
  b->layer()->setCornerRadius(3);
  // Masking clips the button's content to the layer's rounded corners.
  b->layer()->setMasksToBounds(true);
  // shared_from_this needs the controller to be held by a shared_ptr already when the layout is
  // built.
  b->setTarget(owner.shared_from_this());
  b->setAction(std::move(action));
  parent.addSubview(b);
  owner.setOutlet(name, b);
  return b;
}

std::shared_ptr<NSButton> LinkButton(NSWindowController& owner, NSView& parent, const std::string& name, NSRect frame,
                                     SEL action) {
  auto b = std::make_shared<NSButton>(frame);
  b->setBordered(false);
  b->setFocusRingType(NSFocusRingTypeNone);
  b->setFont(NSFont::systemFontOfSize(12));
  b->setTarget(owner.shared_from_this());
  b->setAction(std::move(action));
  parent.addSubview(b);
  owner.setOutlet(name, b);
  return b;
}

std::shared_ptr<NSViewColor> Panel(NSWindowController& owner, NSView& parent, const std::string& name, NSRect frame) {
  auto v = std::make_shared<NSViewColor>(frame);
  parent.addSubview(v);
  owner.setOutlet(name, v);
  return v;
}

}  // namespace AccountWindowParts
