// Labels, and Command+C / Command+V in every text field of the application
// (Control on Linux), even where no menu offers them.
#pragma once

#include <memory>

#include "platform/appkit/NSTextField.h"

namespace NSTextFieldExpansion {

// The one maker of labels: a text field that draws no background, has no
// border and is neither editable nor selectable.
std::shared_ptr<NSTextField> CreateLabel(NSRect frame);

// Replaces how every text field handles key equivalents: when the window's
// first responder is a text field and the modifiers are Command alone,
// "c" sends copy: and "v" paste: to the first responder (the field as
// sender); everything else goes to the field's own handling. Start-up
// installs it once.
void Install();
bool performKeyEquivalent(NSTextField& field, NSEvent* event);

}  // namespace NSTextFieldExpansion
