// The layout of the filter dialog: the window and its white panel.
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

std::shared_ptr<NSWindow> BuildFilterWindowNib(NSWindowController& owner);
