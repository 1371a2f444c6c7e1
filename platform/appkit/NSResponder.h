// The responder chain: a view passes what it does not handle to its
// superview, the content view to its window, the window to its controller.
#pragma once

#include <memory>

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSObject.h"

class NSResponder : public NSObject {
 public:
  virtual std::shared_ptr<NSResponder> nextResponder() const { return nullptr; }

  // Each passes the event to the next responder unless overridden.
  virtual void mouseDown(NSEvent* event);
  virtual void mouseUp(NSEvent* event);
  virtual void mouseDragged(NSEvent* event);
  virtual void rightMouseDown(NSEvent* event);
  virtual void rightMouseUp(NSEvent* event);
  virtual void mouseMoved(NSEvent* event);
  virtual void mouseEntered(NSEvent* event);
  virtual void mouseExited(NSEvent* event);
  virtual void scrollWheel(NSEvent* event);
  virtual void keyDown(NSEvent* event);
  virtual void keyUp(NSEvent* event);
  // true when the key combination was handled.
  virtual bool performKeyEquivalent(NSEvent* event);
  virtual bool acceptsFirstResponder() const { return false; }

  // Runs the action on the first responder of this chain that is of the
  // action's class; false when none is.
  bool tryToPerform_with(const SEL& action, NSObject* sender);
};
