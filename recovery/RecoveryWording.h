// The words of a recovery as the interface language writes them: counts
// with the noun form the number asks for (one file, 2 files; the string
// tables hold a text per plural category under "<key>.<category>"), paths
// and file names kept whole inside right-to-left text, and the recovery
// window's lines and end sheet made from a run's progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recovery/RecoveryRun.h"
#include "toolkit/LocalizedText.h"

namespace zk::recovery {

// The plural category ("zero", "one", "two", "few", "many", "other") of n
// in the language of a resource folder ("en", "ru", "ar", "zh-Hans", ...).
const char* PluralCategory(std::string_view folder, int64_t n);
// The folder of the interface language now.
std::string InterfaceLanguage();
// The text of "<key>.<category of n>" in the interface language.
std::string LocalizedPlural(std::string_view key, int64_t n);
// The same used as a format.
template <typename... A>
std::string LocalizedPluralFormat(std::string_view key, int64_t n, const A&... args) {
  return zk::Format(LocalizedPlural(key, n), args...);
}

// A folder path as a left-to-right island, and a file name as an island of
// its own direction, when the interface reads right to left; unchanged
// otherwise.
std::string PathIsland(const std::string& path);
std::string NameIsland(const std::string& name);

// The recovery window's lines and its end sheet.
std::string CountLine(const RecoveryProgress& p);
std::string EndLine(const RecoveryProgress& p);
// The end sheet's text: where the files were saved ("SavePathTitle"), then
// what may be damaged, what a stop left unwritten and what failed and why,
// naming the first files of each kind.
std::string EndSheetText(const RecoveryProgress& p, const std::string& folder);
// The reason of a failure, as the user reads it.
std::string FailureText(SaveFailure failure);

}  // namespace zk::recovery
