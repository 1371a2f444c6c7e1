// Building blocks of the account windows' layouts: the rounded field
// backgrounds with a borderless field inside, flat filled buttons and link
// buttons, each registered as an outlet of the window controller.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"
#include "toolkit/ui/SmallWindowLook.h"

namespace AccountWindowParts {

// A background of `frame` in `parent` holding a borderless field.
std::shared_ptr<NSTextField> Field(NSWindowController& owner, NSView& parent, const std::string& name,
                                   const std::string& backgroundName, NSRect frame, bool secure,
                                   std::shared_ptr<NSViewColor>* background = nullptr);
// A filled button (blue unless `fill` says otherwise).
std::shared_ptr<NSButton> FilledButton(NSWindowController& owner, NSView& parent, const std::string& name,
                                       NSRect frame, SEL action, const char* fill = "158ffa");
// A borderless text button.
std::shared_ptr<NSButton> LinkButton(NSWindowController& owner, NSView& parent, const std::string& name, NSRect frame,
                                     SEL action);
std::shared_ptr<NSViewColor> Panel(NSWindowController& owner, NSView& parent, const std::string& name, NSRect frame);
// The small windows' look (toolkit/ui).
using ::SmallWindowLook;

}  // namespace AccountWindowParts
