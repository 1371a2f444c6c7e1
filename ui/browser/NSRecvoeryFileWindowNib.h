// The layout of the recovery progress window: its size and the white card;
// windowDidLoad places the texts, the bar and the stop button.
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

std::shared_ptr<NSWindow> BuildRecvoeryFileWindowNib(NSWindowController& owner);
