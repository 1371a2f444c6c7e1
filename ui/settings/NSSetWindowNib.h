// The settings window's layout, registered under the nib name "NSSetWindow".
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

std::shared_ptr<NSWindow> BuildSetWindowNib(NSWindowController& owner);
