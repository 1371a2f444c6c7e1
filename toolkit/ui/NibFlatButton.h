// The flat, rounded, filled button the window layouts share (settings, the
// help and About windows), made as its layout names it: an outlet of the
// owner under its property name, sending its action to the owner.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSWindowController.h"

namespace nib {

// fill is a six-digit hexadecimal colour text ("0889FA").
std::shared_ptr<NSButton> FlatButton(NSWindowController& owner, const char* name, NSRect frame, const char* fill,
                                     SEL action);

}  // namespace nib
