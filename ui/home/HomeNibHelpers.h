// Small builders the home window's layouts share: labels, flat buttons and
// white cards, each recorded as an outlet under its property name.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

namespace home_nib {

std::shared_ptr<NSTextField> Label(NSWindowController& owner, const char* name, NSRect frame, double fontSize,
                                   bool bold = false);
std::shared_ptr<NSButton> FlatButton(NSWindowController& owner, const char* name, NSRect frame, const char* fill,
                                     SEL action);
std::shared_ptr<NSViewColor> Card(NSWindowController& owner, const char* name, NSRect frame);

}  // namespace home_nib
