// Script execution with administrator rights, for the one script form the
// program uses:  do shell script "<command>" with administrator privileges
// The command (with \" and \\ unescaped) runs under "/bin/sh" "-c" when the
// process is root; there is no one to ask for a password otherwise, and the
// script fails. Any other script source fails.
#pragma once

#include <optional>
#include <string>

namespace zk {

// The command's standard output with one trailing newline removed (the
// script's result), or nullopt when the script did not run or the command
// failed.
std::optional<std::string> RunAppleScript(const std::string& source);
// The command of a "do shell script" source; nullopt for any other source.
std::optional<std::string> ShellCommandOfAppleScript(const std::string& source);

}  // namespace zk
