/*
 * Builds the recovery window's texts in the interface language, read from the "AppLanguage" user
 * default. Counts choose a string-table key "<key>.<category>" through PluralCategory, falling
 * back to "<key>.other" and then to the bare key. Paths and names are wrapped in Unicode isolate
 * marks when that language is right to left. EndSheetText stacks sections separated by blank
 * lines, lists each kind's first names and adds a "more" line for the rest.
 */
#include "recovery/RecoveryWording.h"

#include "platform/foundation/UserDefaults.h"

namespace zk::recovery {

namespace {

bool RightToLeft() {
  const std::string folder = InterfaceLanguage();
  for (const char* rtl : {"ar", "he", "fa", "ur"})
    if (folder == rtl || folder.rfind(std::string(rtl) + "-", 0) == 0) return true;
  return false;
}

std::string Language(std::string_view folder) {
  const std::size_t dash = folder.find('-');
  // The part before the first dash, or the whole folder when there is none: "zh-Hans" gives "zh".
  return std::string(folder.substr(0, dash));
}

// "name" or "name: reason" lines of the first named files, then "and N more".
void AppendNames(std::string& text, const std::vector<std::string>& lines, int64_t count) {
  for (const std::string& line : lines) text += "\n\u2022 " + line;
  // Example: 8 failed files with 5 listed gives "RecoveryAndMore" with 3.
  const int64_t more = count - static_cast<int64_t>(lines.size());
  if (more > 0) text += "\n" + LocalizedFormat("RecoveryAndMore", more);
}

}  // namespace

const char* PluralCategory(std::string_view folder, int64_t n) {
  const std::string language = Language(folder);
  // Negative counts take the category of their absolute value.
  const int64_t a = n < 0 ? -n : n;
  if (language == "en" || language == "de" || language == "es" || language == "pt")
    return a == 1 ? "one" : "other";
  if (language == "fr") return a <= 1 ? "one" : "other";
  if (language == "ru") {
    // Russian: 21 is "one", 22 is "few", 12 and 111 are "many".
    const int64_t d = a % 10, h = a % 100;
    if (d == 1 && h != 11) return "one";
    if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return "few";
    return "many";
  }
  if (language == "ar") {
    // Arabic uses the last two digits: 103 is "few" and 111 is "many", while 100 and 102 fall to
    // "other".
    const int64_t h = a % 100;
    if (a == 0) return "zero";
    if (a == 1) return "one";
    if (a == 2) return "two";
    if (h >= 3 && h <= 10) return "few";
    if (h >= 11) return "many";
    return "other";
  }
  // Chinese, Japanese, Korean, Indonesian: one form.
  return "other";
}

std::string InterfaceLanguage() {
  return NSUserDefaults::standardUserDefaults()->stringForKey("AppLanguage").value_or("");
}

std::string LocalizedPlural(std::string_view key, int64_t n) {
  const std::string k = std::string(key) + "." + PluralCategory(InterfaceLanguage(), n);
  std::string text = LocalizedText(k);
  // A lookup that returns its own key is treated as missing.
  if (text != k) return text;
  const std::string other = std::string(key) + ".other";
  text = LocalizedText(other);
  return text != other ? text : std::string(key);
}

std::string PathIsland(const std::string& path) {
  // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
  return RightToLeft() ? "\u2066" + path + "\u2069" : path;
}

std::string NameIsland(const std::string& name) {
  // FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE
  return RightToLeft() ? "\u2068" + name + "\u2069" : name;
}

std::string FailureText(SaveFailure failure) {
  switch (failure) {
    case SaveFailure::DiskFull: return LocalizedText("RecoveryFailDiskFull");
    case SaveFailure::NameRefused: return LocalizedText("RecoveryFailNameRefused");
    case SaveFailure::NotWritten: return LocalizedText("RecoveryFailNotWritten");
    default: return LocalizedText("RecoveryFailUnreadable");
  }
}

std::string CountLine(const RecoveryProgress& p) {
  const RecoveryCounts& c = p.counts;
  // Damaged files are counted among the saved ones, so they are subtracted here and shown on their
  // own.
  std::string line = LocalizedFormat("RecoveredCount", c.saved - c.damaged, p.files);
  if (c.damaged > 0) line += "  \u00B7  " + LocalizedFormat("RecoveredDamagedCount", c.damaged);
  return line;
}

std::string EndLine(const RecoveryProgress& p) {
  const RecoveryCounts& c = p.counts;
  // The plural form follows the number of files in the run. The stopped count is added only when a
  // stop was asked for.
  std::string line = LocalizedPluralFormat("RecoveryFinished", p.files, c.saved, p.files, c.Failed());
  if (p.stopRequested) line += "  \u00B7  " + LocalizedFormat("RecoveryStoppedCount", c.stopped);
  return line;
}

std::string EndSheetText(const RecoveryProgress& p, const std::string& folder) {
  const RecoveryCounts& c = p.counts;
  std::string text = LocalizedFormat("SavePathTitle", PathIsland(folder));
  if (c.damaged > 0) {
    text += "\n\n" + LocalizedPluralFormat("RecoveryFilesDamaged", c.damaged, c.damaged);
    std::vector<std::string> lines;
    for (const auto& f : p.damaged) lines.push_back(NameIsland(f.name));
    AppendNames(text, lines, c.damaged);
  }
  if (p.stopRequested) text += "\n\n" + LocalizedPluralFormat("RecoveryStoppedNotWritten", c.stopped, c.stopped);
  if (c.Failed() > 0) {
    text += "\n\n" + LocalizedPluralFormat("RecoveryFilesFailed", c.Failed(), c.Failed());
    std::vector<std::string> lines;
    for (const auto& f : p.failed)
      lines.push_back(LocalizedFormat("RecoveryFailedFile", NameIsland(f.name), FailureText(f.failure)));
    AppendNames(text, lines, c.Failed());
  }
  return text;
}

}  // namespace zk::recovery
