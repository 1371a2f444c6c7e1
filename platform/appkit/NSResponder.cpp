/*
 * Each forwarded event handler passes its event to nextResponder, so an unhandled event climbs the
 * chain until a responder with no next one drops it. tryToPerform_with walks the same chain for
 * actions.
 */
#include "platform/appkit/NSResponder.h"

#define ZK_FORWARD(Method)                                     \
  void NSResponder::Method(NSEvent* event) {                   \
    if (auto next = nextResponder()) next->Method(event);      \
  }

ZK_FORWARD(mouseDown)
ZK_FORWARD(mouseUp)
ZK_FORWARD(mouseDragged)
ZK_FORWARD(rightMouseDown)
ZK_FORWARD(rightMouseUp)
ZK_FORWARD(mouseMoved)
ZK_FORWARD(mouseEntered)
ZK_FORWARD(mouseExited)
ZK_FORWARD(scrollWheel)
ZK_FORWARD(keyDown)
ZK_FORWARD(keyUp)
#undef ZK_FORWARD

bool NSResponder::performKeyEquivalent(NSEvent*) { return false; }

bool NSResponder::tryToPerform_with(const SEL& action, NSObject* sender) {
  // A selector with nothing to call matches no responder.
  if (!action.call) return false;
  for (std::shared_ptr<NSResponder> r = std::static_pointer_cast<NSResponder>(shared_from_this()); r;
       r = r->nextResponder()) {
    // The first responder whose call reports success ends the walk.
    if (action.call(r.get(), sender)) return true;
  }
  return false;
}
