// A run as root keeps the libraries it loads off another user's tree.
//
// Started from a user's shell (sudo -E, su -m), root may carry that user's
// HOME, XDG folders and TMPDIR; the libraries (Qt, GL, fontconfig, D-Bus)
// make, open and write files there and follow the links the user left. So,
// before any of them starts, each of these that root alone does not
// control is pointed at root's own folders or at a folder the program makes
// for itself (mode 0700, root's, not reached through a link):
//   HOME                      root's home from the password database
//   XDG_CACHE_HOME and the    the same folders below root's home
//   config, data, state ones
//   XDG_RUNTIME_DIR           root's own (/run/user/0) when private, else
//                             the program's folder; also when unset, so
//                             that no library makes one in a shared place
//   TMPDIR                    "tmp" in the program's folder
// The display still opens: a relative WAYLAND_DISPLAY is made absolute
// with the runtime folder it was relative to, and the display's authority
// file, when root alone does not control it, is read with the rights of
// the user who started the run and handed to the libraries as a private
// copy.
#pragma once

#include <string>

namespace shell {

// The folder the program makes for a root run's own runtime and temporary
// files.
inline constexpr const char* kRootRunFolder = "/run/zemvok-root";

// Does the above when the process runs as root; nothing otherwise.
void KeepRootRunOffOtherTrees();

}  // namespace shell
