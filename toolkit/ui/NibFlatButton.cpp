/*
 * Builds the shared flat button and registers it with its owner, both as an outlet and as the
 * target of its action.
 */
#include "toolkit/ui/NibFlatButton.h"

#include "platform/appkit/CALayer.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"

namespace nib {

std::shared_ptr<NSButton> FlatButton(NSWindowController& owner, const char* name, NSRect frame, const char* fill,
                                     SEL action) {
  auto b = std::make_shared<NSButton>(frame);
  b->setBordered(false);
  b->setFocusRingType(NSFocusRingTypeNone);
  b->setFont(NSFont::systemFontOfSize(13));
  // Layer backing is turned on first because the three lines below style the backing layer.
  b->setWantsLayer(true);
  b->layer()->setBackgroundColor(NSColor::fromHexString(fill));
  b->layer()->setCornerRadius(5);
  b->layer()->setMasksToBounds(true);
  // shared_from_this needs the owner to be held by a shared_ptr already.
  b->setTarget(owner.shared_from_this());
  b->setAction(std::move(action));
  owner.setOutlet(name, b);
  return b;
}

}  // namespace nib
