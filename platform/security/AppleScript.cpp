/*
 * Recognizes only the administrator "do shell script" form, unescapes its command and runs it
 * through /bin/sh when the process holds administrator rights. RunAppleScript relies on
 * ShellCommandOfAppleScript to turn away every other source before anything is run.
 */
#include "platform/security/AppleScript.h"

#include "platform/process/NSTask.h"
#include "platform/security/Authorization.h"

namespace zk {

std::optional<std::string> ShellCommandOfAppleScript(const std::string& source) {
  static const std::string head = "do shell script \"";
  static const std::string tail = "\" with administrator privileges";
  // The length test comes first, so the tail comparison never starts before the beginning of the
  // source.
  if (source.size() < head.size() + tail.size() || source.rfind(head, 0) != 0 ||
      source.compare(source.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  const std::string body = source.substr(head.size(), source.size() - head.size() - tail.size());
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    // A backslash makes the next character literal, so `echo \"hi\"` becomes `echo "hi"`. A lone
    // backslash at the very end is kept as it is.
    if (body[i] == '\\' && i + 1 < body.size()) {
      out += body[++i];
    } else if (body[i] == '"') {
      return std::nullopt;  // an unescaped quote ends the text early: not this form
    } else {
      out += body[i];
    }
  }
  return out;
}

std::optional<std::string> RunAppleScript(const std::string& source) {
  auto command = ShellCommandOfAppleScript(source);
  if (!command || !ProcessHasAdministratorRights()) return std::nullopt;
  auto r = RunTask("/bin/sh", {"-c", *command});
  if (!r.exitedWith(0)) return std::nullopt;
  std::string out = r.standardOutput;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zk
