/*
 * Builders that make a view, style it, record it on the owning controller as an outlet under the
 * given name and return it. The caller still has to add it to a superview. Labels take the bold or
 * plain system font at the size asked for, and cards are white with a 5-point corner radius.
 */
#include "ui/home/HomeNibHelpers.h"

#include "platform/appkit/CALayer.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

namespace home_nib {

std::shared_ptr<NSTextField> Label(NSWindowController& owner, const char* name, NSRect frame, double fontSize,
                                   bool bold) {
  auto label = NSTextFieldExpansion::CreateLabel(frame);
  label->setFont(bold ? NSFont::boldSystemFontOfSize(fontSize) : NSFont::systemFontOfSize(fontSize));
  owner.setOutlet(name, label);
  return label;
}

std::shared_ptr<NSViewColor> Card(NSWindowController& owner, const char* name, NSRect frame) {
  auto card = std::make_shared<NSViewColor>(frame);
  card->setBackgroundColor(NSColor::whiteColor());
  card->setCornerRadius(5);
  owner.setOutlet(name, card);
  return card;
}

}  // namespace home_nib
