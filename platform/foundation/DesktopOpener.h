// What the desktop's opener can open, asked of the desktop's own records.
#pragma once

#include <string>

namespace zk::paths {

// Whether the desktop's opener (xdg-open) has something to open an address
// of this kind with: a program whose desktop entry (in the XDG data
// folders) takes the address's scheme, a browser named in BROWSER, or, for
// a web address, one of the browsers the opener tries by name. Answers at
// once, where the opener itself may take seconds to find nothing. A path
// or file address is left to the opener (true).
bool DesktopCanOpenAddress(const std::string& address);

}  // namespace zk::paths
