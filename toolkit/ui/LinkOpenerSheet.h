// What the user sees when nothing on the machine can open a link (no
// desktop opener, or the opener found no program for it): a sheet on the
// front window that says so and shows the address, with a button that
// copies it.
#pragma once

#include <string>

namespace LinkOpenerSheet {

// Main thread. With no window on screen the alert is application-modal.
void ShowCannotOpen(const std::string& address);

}  // namespace LinkOpenerSheet
