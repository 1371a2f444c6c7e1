// The application's main: display check, image arguments, the request for
// root, then Qt's event loop with the application delegate.
#pragma once

#include <string>

// Runs the application; returns the process's exit status.
int ZemvokMain(int argc, char** argv);

namespace shell {
// The one line printed when there is no display to open windows on; empty
// when a display (or a Qt platform chosen by the caller) is there.
std::string NoDisplayMessage();
}  // namespace shell
