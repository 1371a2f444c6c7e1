// The preview scratch folder: hidden copies of previewed files, each inside
// two levels of random one-character folders below ~/.Preview.
#pragma once

#include <optional>
#include <string>

namespace PreviewScratch {

// One of "A".."L", "N", "M", "O".."Z", "1".."9", "0", or "bit" (37 outcomes).
std::string randFileName();
// from + a cryptographic random number mod (to − from + 1).
int getRandomNumber_to(int from, int to);
// The two-level folder, made as far as possible (the scratch folder with
// any missing parents); nullopt when the scratch folder cannot be made.
std::optional<std::string> CreateFolder();
// Removes the whole scratch folder, ignoring errors.
void DeleteFileEvent();
// "<folder>/.<name>" with the name reduced to one safe component.
std::string HiddenCopyPath(const std::string& folder, const std::string& fileName);

}  // namespace PreviewScratch
