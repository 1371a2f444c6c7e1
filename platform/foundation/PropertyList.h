// Property lists: one small value type over libplist.
//
// A PlistValue is null, a boolean, an integer (signed 64-bit, or unsigned
// 64-bit above the signed range), a real, a UTF-8 string, data, a date
// (seconds since 1970), an array or a dictionary (keys sorted, as written).
// Files are read in XML or binary form and written as XML, atomically.
// A null value has no property-list form; it is written as an empty string.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class PlistValue {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
  using ArrayType = std::vector<PlistValue>;
  using DictionaryType = std::map<std::string, PlistValue, std::less<>>;

  PlistValue() = default;  // null
  static PlistValue Boolean(bool v);
  static PlistValue Integer(int64_t v);
  static PlistValue Unsigned(uint64_t v);
  static PlistValue Real(double v);
  static PlistValue String(std::string v);
  static PlistValue Data(std::vector<uint8_t> v);
  static PlistValue Date(double secondsSince1970);
  static PlistValue Array(ArrayType v = {});
  static PlistValue Dictionary(DictionaryType v = {});

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isNumber() const { return type_ == Type::Integer || type_ == Type::Real || type_ == Type::Boolean; }

  // Raw contents; each answers its zero value for another type.
  bool boolean() const { return type_ == Type::Boolean && i_ != 0; }
  int64_t integer() const { return type_ == Type::Integer ? i_ : 0; }
  bool isUnsigned() const { return type_ == Type::Integer && unsigned_; }
  uint64_t unsignedInteger() const { return type_ == Type::Integer ? static_cast<uint64_t>(i_) : 0; }
  double real() const { return type_ == Type::Real ? d_ : 0.0; }
  double date() const { return type_ == Type::Date ? d_ : 0.0; }
  const std::string& string() const;
  const std::vector<uint8_t>& data() const;
  const ArrayType& array() const;
  const DictionaryType& dictionary() const;
  ArrayType& array();            // becomes an empty array when it is not one
  DictionaryType& dictionary();  // becomes an empty dictionary when it is not one

  // Readings with the platform's rules, as user defaults and the number and
  // string classes give them:
  // text: a string itself; a number's decimal description; nullopt otherwise.
  std::optional<std::string> stringValue() const;
  // integer: numbers (reals truncated, booleans 0/1); strings by the
  // integer text rule; 0 otherwise.
  int64_t integerValue() const;
  // boolean: numbers non-zero; strings by the boolean text rule; NO otherwise.
  bool boolValue() const;

  // Dictionary access: nullptr when this is not a dictionary or has no such key.
  const PlistValue* get(std::string_view key) const;
  void set(std::string key, PlistValue value);  // turns a non-dictionary into one
  bool remove(std::string_view key);

  bool operator==(const PlistValue& other) const;

 private:
  Type type_ = Type::Null;
  int64_t i_ = 0;
  bool unsigned_ = false;
  double d_ = 0;
  std::string s_;
  std::vector<uint8_t> data_;
  ArrayType array_;
  DictionaryType dict_;
};

// Parses XML or binary property-list bytes; nullopt when they are not one.
std::optional<PlistValue> ParsePlist(std::string_view bytes);
// Reads a property-list file; nullopt when missing or unreadable.
std::optional<PlistValue> ReadPlistFile(const std::string& path);
// Reads a file whose top level must be a dictionary.
std::optional<PlistValue> ReadPlistDictionary(const std::string& path);
// The XML form.
std::string PlistToXml(const PlistValue& value);
// Writes the XML form atomically (temporary file in the same folder, then
// rename). The folder must exist. false on any failure, the old file intact.
bool WritePlistFile(const std::string& path, const PlistValue& value);

}  // namespace zk
