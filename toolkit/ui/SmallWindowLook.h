// The look of the program's small windows: zoom and miniaturise hidden, a
// transparent title bar, the "eef3f7" window colour, and a white content
// panel of corner radius 5 with a black shadow at alpha 0.1.
#pragma once

#include "platform/appkit/NSWindow.h"
#include "toolkit/ui/NSViewColor.h"

// `content` may be null: a window without a panel of its own.
void SmallWindowLook(NSWindow& window, NSViewColor* content);
