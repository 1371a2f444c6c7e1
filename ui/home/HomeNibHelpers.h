// Small builders the home window's layouts share: labels, flat buttons (the
// layouts' shared one) and white cards, each recorded as an outlet under its
// property name.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"
#include "toolkit/ui/NibFlatButton.h"

namespace home_nib {

std::shared_ptr<NSTextField> Label(NSWindowController& owner, const char* name, NSRect frame, double fontSize,
                                   bool bold = false);
using nib::FlatButton;
std::shared_ptr<NSViewColor> Card(NSWindowController& owner, const char* name, NSRect frame);

}  // namespace home_nib
