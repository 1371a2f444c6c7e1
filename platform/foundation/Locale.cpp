/*
 * Turns POSIX locale names into language tags and collects the user's tags from the locale
 * environment variables, most preferred first and without duplicates.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>

namespace zk {

std::string LanguageTagFromLocaleName(std::string_view name) {
  // Drop ".codeset" and "@modifier".
  const auto cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en";
  // A name that holds a hyphen is taken to be a tag already and is returned untouched.
  if (name.find('-') != std::string_view::npos) return std::string(name);
  const auto us = name.find('_');
  const std::string lang(name.substr(0, us));
  const std::string region = us == std::string_view::npos ? std::string() : std::string(name.substr(us + 1));
  // Chinese gets a script subtag from its region. TW, HK and MO give Hant, and any other region or
  // none gives Hans, so "zh" alone becomes "zh-Hans".
  if (lang == "zh") {
    const bool traditional = region == "TW" || region == "HK" || region == "MO";
    std::string tag = traditional ? "zh-Hant" : "zh-Hans";
    if (!region.empty()) tag += "-" + region;
    return tag;
  }
  return region.empty() ? lang : lang + "-" + region;
}

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view v) {
    if (v.empty()) return;
    std::string tag = LanguageTagFromLocaleName(v);
    for (const auto& t : out) {
      if (t == tag) return;
    }
    out.push_back(std::move(tag));
  };
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcMessages = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  const char* language = std::getenv("LANGUAGE");
  if (language && *language) {
    std::string_view list(language);
    // Every entry of LANGUAGE is added in order; add skips empty entries such as the middle one of
    // "de::en".
    while (!list.empty()) {
      const auto colon = list.find(':');
      add(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  // Only the first of these that is set is added, after the LANGUAGE entries: LANGUAGE="de:en"
  // with LANG="de_DE.UTF-8" gives de, en, de-DE.
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v && *v) {
      add(v);
      break;
    }
  }
  if (out.empty()) out.push_back("en");
  return out;
}

}  // namespace zk
