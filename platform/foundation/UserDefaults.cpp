/*
 * Keeps string-keyed property-list values in memory under a per-instance mutex and rewrites the
 * whole file after each change. The constructor loads an existing file once, and readers copy or
 * convert a stored value under the lock. Every setter leads into the PlistValue overload of
 * setObject_forKey, which stores or removes the key and then calls WriteLocked while still holding
 * the lock. A shared instance is created lazily at the defaults path and can be dropped, so the
 * next request builds a new one.
 */
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace {

std::mutex& StandardMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<NSUserDefaults>& StandardSlot() {
  static std::shared_ptr<NSUserDefaults> standard;
  return standard;
}

// Folder that holds the file: "/a/b.plist" gives "/a", and both "/b.plist" and a name with no
// slash give "/".
std::string ParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> lock(StandardMutex());
  auto& slot = StandardSlot();
  // Built only on the first call after start or after a reset; later calls share the same object.
  if (!slot) slot = std::make_shared<NSUserDefaults>(zk::paths::DefaultsFile());
  return slot;
}

void NSUserDefaults::resetStandardUserDefaults() {
  std::lock_guard<std::mutex> lock(StandardMutex());
  StandardSlot().reset();
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {
  if (zk::FileExists(path_)) {
    if (auto v = zk::ReadPlistDictionary(path_)) {
      values_ = std::move(*v);
    } else {
      // Keep the unreadable file aside rather than overwrite it silently.
      NSLog("User defaults file %@ cannot be read; starting empty", path_);
      // The file is moved aside before any write can happen, so the next change starts a fresh
      // file and the old contents stay next to it.
      const std::string aside = path_ + ".unreadable";
      std::rename(path_.c_str(), aside.c_str());
    }
  }
}

std::optional<zk::PlistValue> NSUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = values_.get(key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = values_.get(key);
  return v ? v->stringValue() : std::nullopt;
}

int64_t NSUserDefaults::integerForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = values_.get(key);
  return v ? v->integerValue() : 0;
}

bool NSUserDefaults::boolForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = values_.get(key);
  return v ? v->boolValue() : false;
}

double NSUserDefaults::doubleForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* v = values_.get(key);
  if (!v) return 0;
  if (v->type() == zk::PlistValue::Type::Real) return v->real();
  // A Real is returned as is, and a String goes through strtod ("2.5" gives 2.5, a text with no
  // leading number gives 0). Any other type goes through integerValue.
  if (v->type() == zk::PlistValue::Type::String) return std::strtod(v->string().c_str(), nullptr);
  return static_cast<double>(v->integerValue());
}

void NSUserDefaults::setObject_forKey(const zk::PlistValue& value, std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null value removes the key, which is how the char* and optional overloads turn nullptr and
  // nullopt into a removal. The file is rewritten even when the key was absent.
  if (value.isNull()) values_.remove(key);
  else values_.set(std::string(key), value);
  WriteLocked();
}

void NSUserDefaults::setObject_forKey(const std::string& text, std::string_view key) {
  setObject_forKey(zk::PlistValue::String(text), key);
}

void NSUserDefaults::setObject_forKey(const char* text, std::string_view key) {
  setObject_forKey(text ? zk::PlistValue::String(text) : zk::PlistValue(), key);
}

void NSUserDefaults::setObject_forKey(const std::optional<std::string>& text, std::string_view key) {
  setObject_forKey(text ? zk::PlistValue::String(*text) : zk::PlistValue(), key);
}

void NSUserDefaults::setInteger_forKey(int64_t value, std::string_view key) {
  setObject_forKey(zk::PlistValue::Integer(value), key);
}

void NSUserDefaults::setBool_forKey(bool value, std::string_view key) {
  setObject_forKey(zk::PlistValue::Boolean(value), key);
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes only when a key was actually removed.
  if (values_.remove(key)) WriteLocked();
}

bool NSUserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked();
}

// The caller must hold mutex_. Returns false when the parent folder or the file cannot be written,
// while the in-memory values keep the change.
bool NSUserDefaults::WriteLocked() {
  if (!zk::CreateDirectory(ParentFolder(path_), true)) return false;
  return zk::WritePlistFile(path_, values_);
}
