// The naming rules of recovered files, the same for every road that writes
// one (the recovery window, a preview's save, the scan service's saves):
//
// - a name from the medium becomes exactly one safe path component: only
//   its last part after "/" or "\\", control characters dropped, never
//   empty, "." or "..", fitted to the 255 bytes a name may hold (cut at a
//   character boundary, the extension kept);
// - a name that is taken gives way to its numbered forms "IMG(1).jpg",
//   "IMG(2).jpg", ... (the suffix lower-cased; a name without a dot gives
//   "(1)readme"), each again within 255 bytes;
// - the folder of a file in each of the three layouts: its found folder
//   path below the destination (0), a folder per category and extension
//   (1), or the destination itself (2).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zk::recovery {

enum RecoveryLayout : int64_t { kLayoutFoundPath = 0, kLayoutByType = 1, kLayoutFlat = 2 };

// Free names tried after the name itself.
inline constexpr unsigned kMaxFreeNames = 9999;

// One safe component of a name from the medium (or from a client).
std::string CleanName(const std::string& name);

// Candidate n of a clean name: n 0 is the name, n > 0 the numbered form.
std::string NumberedName(const std::string& name, unsigned n);

// The numbered forms split for builders that may not allocate: candidate n
// (n > 0) is head + "(" + n + ")" + tail, within 255 bytes for any n up to
// kMaxFreeNames.
void NumberedParts(const std::string& name, std::string* head, std::string* tail);

// One folder component from the medium: as CleanName, and a leading "."
// becomes "·" so that no recovered folder is hidden.
std::string CleanFolder(const std::string& name);

// The folder components of a file below the destination in a layout: the
// found path's components, split at "/" and "\\" (0), the category text
// and the extension or "unknown" (1), none (2). category is the localised
// category of the name.
std::vector<std::string> LayoutFolders(int64_t layout, const std::string& foundPath, const std::string& fileName,
                                       const std::string& category);

// True when path is a folder, made with its missing parents if needed.
bool MakeFolder(const std::string& path);

// The first name of folder, from the clean name on, for which taken answers
// false; taken gets the full path. "" when none is free. With from, the
// candidates start at *from, which is left at the number given (so many
// files of one name do not try every taken number again).
std::string FreePath(const std::string& folder, const std::string& cleanName,
                     const std::function<bool(const std::string& path)>& taken, unsigned* from = nullptr);

// True when anything (file, folder, link) is at path.
bool PathExists(const std::string& path);

}  // namespace zk::recovery
