// The user's preferred languages, as language tags ("en", "zh-Hans-CN",
// "ja-JP"), first preferred first.
//
// Read from LANGUAGE (a colon list), else LC_ALL, LC_MESSAGES, LANG. POSIX
// locale names are turned into tags: "zh_CN.UTF-8" gives "zh-Hans-CN",
// "zh_TW" "zh-Hant-TW", "zh_HK" "zh-Hant-HK", "de_DE" "de-DE", "ja" "ja";
// a value that already is a tag stays as it is; "C" and "POSIX" give "en".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk {

std::vector<std::string> PreferredLanguages();
std::string LanguageTagFromLocaleName(std::string_view posixName);

}  // namespace zk
