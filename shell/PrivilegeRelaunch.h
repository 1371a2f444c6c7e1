// Raw reads of real disks need root. A program started by a user asks for
// root once, through pkexec, before any window opens; the display variables
// travel explicitly, since pkexec starts the program with a clean
// environment. Without pkexec, without a polkit agent, or when the request
// is dismissed, the program says so in one line and goes on with disk
// images only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

// Whether this launch should ask for root: not root, not a hermetic run
// (ZEMVOK_ROOT), and no disk image to work on (images need no root).
bool WantsRootForDisks(bool isRoot, bool hermetic, bool haveImages);

// The pkexec command line that starts this program again with its
// arguments and the caller's display: pkexec, then "env" with DISPLAY,
// XAUTHORITY and WAYLAND_DISPLAY where set, then the program. XAUTHORITY
// falls back to the caller's ~/.Xauthority when that exists, since root
// cannot find it otherwise.
std::vector<std::string> PkexecCommand(const std::string& pkexec, const std::string& program,
                                       const std::vector<std::string>& arguments);

// The one line shown when root cannot be had.
std::string NoRootMessage(const std::string& reason);

// Outcome of the attempt.
enum class RelaunchResult {
  NotNeeded,     // go on: root already, or nothing needs it
  Relaunched,    // the root instance ran; its exit status is in *status
  Unavailable,   // no pkexec, no agent, or dismissed: go on with images
};

// Runs the attempt for this process: waits for the root instance and hands
// back its exit status. The one line goes to standard error.
RelaunchResult RelaunchAsRootIfNeeded(int argc, char** argv, int* status);

}  // namespace shell
