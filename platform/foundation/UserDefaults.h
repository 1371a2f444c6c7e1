// User defaults: a dictionary kept in a property-list file.
//
// The standard defaults live in paths::DefaultsFile(). Every change is
// written to the file at once (atomically), so nothing is lost when the
// process ends abruptly. All operations are thread-safe.
//
// Readings follow the platform's rules: integerForKey reads numbers and
// number texts; boolForKey reads numbers (non-zero) and texts by the boolean
// text rule (leading blanks, sign, zeros, then Y/y/T/t/1-9), so a stored
// date text such as "2026/12/12" reads YES; stringForKey answers texts and
// the description of numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.h"

class NSUserDefaults {
 public:
  static std::shared_ptr<NSUserDefaults> standardUserDefaults();
  // Tests only: the next standardUserDefaults() reads its file again (at the
  // path the environment names then).
  static void resetStandardUserDefaults();

  // Defaults kept in the given file; it is read now when it exists.
  explicit NSUserDefaults(std::string path);

  std::optional<zk::PlistValue> objectForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;

  void setObject_forKey(const zk::PlistValue& value, std::string_view key);
  void setObject_forKey(const std::string& text, std::string_view key);
  void setObject_forKey(const char* text, std::string_view key);
  // Stores the text, or removes the key when it is nullopt.
  void setObject_forKey(const std::optional<std::string>& text, std::string_view key);
  void setInteger_forKey(int64_t value, std::string_view key);
  void setBool_forKey(bool value, std::string_view key);
  void removeObjectForKey(std::string_view key);
  // Writes the file again; false when it cannot be written.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  bool WriteLocked();

  std::string path_;
  mutable std::mutex mutex_;
  zk::PlistValue values_ = zk::PlistValue::Dictionary();
};
