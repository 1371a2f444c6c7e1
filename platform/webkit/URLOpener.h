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

// Tests only: every open goes to `opener` (kind "url" or "file"); an empty
// function puts the desktop's opener back.
void setOpenerForTesting(std::function<bool(const std::string& kind, const std::string& target)> opener);

}  // namespace URLOpener
