// The layout of the scan-record window: its size, the white panel, the
// progress text and the bar.
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

std::shared_ptr<NSWindow> BuildIOScanFileRecordWindowNib(NSWindowController& owner);
