/*
 * Applies the naming rules as byte operations on UTF-8 text. Names are cleaned into one component,
 * cut only where a character starts, numbered within the 255-byte budget and placed in folders
 * chosen by layout. FreePath pairs these with the caller's taken test, and MakeFolder creates the
 * chosen chain.
 */
#include "recovery/RecoveryNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "recovery/RecoveryTarget.h"
#include "toolkit/NSString+MyExtensions.h"

namespace zk::recovery {

namespace {

constexpr std::size_t kMaxNameBytes = RecoveryTarget::kMaxNameBytes;
// "(99999)"
constexpr std::size_t kNumberBytes = 7;

std::string CutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Backs up over UTF-8 continuation bytes so no character is split: "aé" (61 C3 A9) at limit 2
  // ends at 1 and gives "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Empty parts are dropped, so "/a//b/" gives a and b; i may reach size so a final part is still
// taken.
std::vector<std::string> Components(const std::string& path, const char* separators = "/") {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of(separators, i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The extension of a name as it stands (not lower-cased), "" when none.
std::string PathExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string CleanName(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string out;
  out.reserve(base.size());
  // Bytes from 0x80 up are kept, so multibyte UTF-8 survives; only C0 controls and DEL are
  // dropped.
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  if (out.empty() || out == "." || out == "..") return "unnamed";
  return RecoveryTarget::FitName(out);
}

std::string CleanFolder(const std::string& name) {
  std::string c = CleanName(name);
  // The replacement is two bytes for one, so the name is fitted again.
  if (!c.empty() && c[0] == '.') c = RecoveryTarget::FitName("\xC2\xB7" + c.substr(1));
  return c;
}

void NumberedParts(const std::string& name, std::string* head, std::string* tail) {
  // The suffix is found on the name itself: lower-casing may change the
  // length of non-ASCII text, so the head is cut where the suffix starts.
  const std::size_t dot = name.rfind('.');
  *head = dot == std::string::npos ? std::string() : name.substr(0, dot);
  *tail = NSString_MyExtensions::Suffix(name);
  // kNumberBytes leaves room for five digits where kMaxFreeNames needs four. Example: a 300-byte
  // head with ".jpg" is cut to 244 bytes, and 244+4+7 = 255.
  if (head->size() + tail->size() + kNumberBytes <= kMaxNameBytes) return;
  if (tail->size() + kNumberBytes < kMaxNameBytes && !head->empty()) {
    *head = CutAtCharacter(*head, kMaxNameBytes - kNumberBytes - tail->size());
    // If the cut left the head empty, the tail is cut instead.
    if (!head->empty()) return;
  }
  // A suffix too long to keep whole (a long name without a dot): it is cut.
  *tail = CutAtCharacter(*tail, kMaxNameBytes - kNumberBytes - head->size());
}

std::string NumberedName(const std::string& name, unsigned n) {
  if (n == 0) return name;
  std::string head, tail;
  NumberedParts(name, &head, &tail);
  return head + "(" + std::to_string(n) + ")" + tail;
}

std::vector<std::string> LayoutFolders(int64_t layout, const std::string& foundPath, const std::string& fileName,
                                       const std::string& category) {
  std::vector<std::string> out;
  // Any layout other than 0 or 1, the flat one included, yields no folders.
  if (layout == kLayoutFoundPath) {
    // A found path may separate its folders with "\\" (NTFS): each becomes
    // a folder of its own.
    for (const std::string& c : Components(foundPath, "/\\")) out.push_back(CleanFolder(c));
  } else if (layout == kLayoutByType) {
    out.push_back(CleanFolder(category));
    // Cleaning first takes the extension from the last component, as written: "IMG.JPG" under
    // "Pictures" gives Pictures/JPG.
    const std::string ext = PathExtension(CleanName(fileName));
    out.push_back(ext.empty() ? std::string("unknown") : CleanFolder(ext));
  }
  return out;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

bool MakeFolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string built;
  for (const auto& c : Components(path)) {
    built += "/" + c;
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST is tolerated so a folder made meanwhile elsewhere does not fail the chain; the final
    // stat confirms the whole path.
    if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FreePath(const std::string& folder, const std::string& cleanName,
                     const std::function<bool(const std::string&)>& taken, unsigned* from) {
  // Without from, candidates 0 through 9999 are tried. Example: IMG.jpg and IMG(1).jpg taken,
  // *from 0: returns IMG(2).jpg and leaves *from at 2; when none is free, *from is untouched.
  for (unsigned n = from ? *from : 0; n <= kMaxFreeNames; ++n) {
    const std::string candidate = folder + "/" + NumberedName(cleanName, n);
    if (!taken(candidate)) {
      if (from) *from = n;
      return candidate;
    }
  }
  return {};
}

}  // namespace zk::recovery
