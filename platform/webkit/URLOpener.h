// Opening addresses in the user's default browser and files with their
// default application, as the desktop's opener does. Tests put a recorder
// in place of the opener.
#pragma once

#include <functional>
#include <string>

namespace URLOpener {

// Both answer whether the opener could be started.
bool openURL(const std::string& url);
bool openFile(const std::string& path);

// Told of every open that failed (no opener, or it found no program for
// the target), on the calling thread; the application shows the address.
void setFailureHandler(std::function<void(const std::string& target)> handler);

// Tests only: every open goes to `opener` (kind "url" or "file"); an empty
// function puts the desktop's opener back.
void setOpenerForTesting(std::function<bool(const std::string& kind, const std::string& target)> opener);

}  // namespace URLOpener
