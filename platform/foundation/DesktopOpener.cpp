/*
 * Answers whether xdg-open could open an address without running it. It reads the scheme and lets
 * plain paths and file addresses through. Next it accepts any non-trivial BROWSER setting, then,
 * for web addresses, a fixed list of browser programs found by FindProgram. Last, it scans the
 * desktop entries of the XDG data folders for one that declares the scheme's handler type. Each
 * step returns true as soon as it succeeds.
 */
#include "platform/foundation/DesktopOpener.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/foundation/Paths.h"

namespace zk::paths {

namespace {

// A missing or empty HOME falls back to the root folder.
std::string Home() { return NonEmptyEnv("HOME").value_or("/"); }

// The scheme of an address ("https" of "https://…"), lower-cased; "" when
// it has none.
std::string SchemeOf(const std::string& address) {
  std::size_t i = 0;
  while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.'))
    ++i;
  // A scheme needs at least one character, must start with a letter, and must be followed by ':'.
  // For example, "Mailto:x" gives "mailto", while "/tmp/a" and "1ab:x" both give "".
  if (i == 0 || i >= address.size() || address[i] != ':' || !std::isalpha(static_cast<unsigned char>(address[0])))
    return "";
  std::string scheme = address.substr(0, i);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The folders whose "applications" hold desktop entries, most personal first.
std::vector<std::string> DataFolders() {
  // The personal data folder always comes first, followed by the entries of XDG_DATA_DIRS in their
  // order.
  std::vector<std::string> folders = {NonEmptyEnv("XDG_DATA_HOME").value_or(Home() + "/.local/share")};
  const std::string dirs = NonEmptyEnv("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  std::size_t i = 0;
  // The condition i <= size lets the last entry be read. Empty and relative entries are skipped:
  // "/a::b:/c" yields /a and /c.
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    if (j > i && dirs[i] == '/') folders.push_back(dirs.substr(i, j - i));
    i = j + 1;
  }
  return folders;
}

// Whether a desktop entry in folder declares the MIME type.
bool EntryTakes(const std::string& folder, const std::string& mime) {
  std::error_code ec;
  // Folders that cannot be read are skipped. Any other iteration error ends the loop, and the
  // folder counts as declaring nothing.
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Folders found at depth four or more are listed but not entered, which bounds the walk.
    if (it.depth() > 3) it.disable_recursion_pending();
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
      // Only lines beginning with MimeType= are read. The list after it is split on ';' and each
      // entry loses its trailing spaces, so "MimeType=text/html;x-scheme-handler/https;" matches
      // x-scheme-handler/https.
      if (line.rfind("MimeType=", 0) != 0) continue;
      std::size_t start = 9;
      while (start <= line.size()) {
        std::size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        std::string type = line.substr(start, end - start);
        while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
        if (type == mime) return true;
        start = end + 1;
      }
    }
  }
  return false;
}

}  // namespace

bool DesktopCanOpenAddress(const std::string& address) {
  const std::string scheme = SchemeOf(address);
  if (scheme.empty() || scheme == "file") return true;
  // A BROWSER made only of colons and spaces names no program and is ignored.
  if (auto browser = NonEmptyEnv("BROWSER"); browser && browser->find_first_not_of(": ") != std::string::npos)
    return true;
  if (scheme == "http" || scheme == "https") {
    // The browsers xdg-open tries by name when nothing else answers.
    for (const char* name : {"x-www-browser", "firefox", "iceweasel", "seamonkey", "mozilla", "epiphany", "konqueror",
                             "chromium", "chromium-browser", "google-chrome", "www-browser", "links2", "elinks", "links",
                             "lynx", "w3m"})
      if (FindProgram(name)) return true;
  }
  // Other schemes, and web addresses for which no browser was found, fall through to the desktop
  // entries; "mailto:x" looks for x-scheme-handler/mailto.
  const std::string mime = "x-scheme-handler/" + scheme;
  for (const std::string& folder : DataFolders())
    if (EntryTakes(folder + "/applications", mime)) return true;
  return false;
}

}  // namespace zk::paths
