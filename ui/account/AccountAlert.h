// The alerts of the account windows: one button ("确定" in the current
// language, unless another key is given), an empty message text and the
// text as informative text.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSWindow.h"

namespace AccountAlert {

// Application-modal.
void Run(const std::string& text, NSAlertStyle style = NSAlertStyleInformational, const char* buttonKey = "确定");
// As a sheet on the window, without a completion.
void Sheet(const std::string& text, const std::shared_ptr<NSWindow>& window);

}  // namespace AccountAlert
