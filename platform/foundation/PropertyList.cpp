/*
 * Bridges PlistValue, a tagged value type, to libplist trees, in both directions. Reading parses
 * bytes into a libplist tree and converts it recursively with FromNode. A bad node, or nesting
 * deeper than kMaxDepth, fails the whole parse. Writing builds a fresh tree with ToNode and
 * serialises it to XML, which WritePlistFile stores atomically. PlistValue keeps every payload in
 * its own member, and type_ decides which member counts. Accessors for another type answer zero
 * values or references to the shared empty constants below.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foundation/Files.h"
#include "platform/foundation/Text.h"

namespace zk {
namespace {

// Property-list dates count from 2001-01-01; ours from 1970-01-01.
constexpr double kEpochDelta = 978307200.0;
// Nesting deeper than this is refused when reading untrusted files.
constexpr int kMaxDepth = 256;

// Const accessors return references to these when the type does not match, so the caller never
// gets a reference to a temporary.
const std::string kEmptyString;
const std::vector<uint8_t> kEmptyData;
const PlistValue::ArrayType kEmptyArray;
const PlistValue::DictionaryType kEmptyDict;

// Deleter that lets unique_ptr free any libplist node tree with plist_free.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist keeps one integer type; values with the top bit set are either
// negative or unsigned above the signed range, and only its XML writer tells
// which.
bool IsNegativeInteger(plist_t node) {
  // A copy is appended so that freeing the temporary array leaves the caller's node untouched.
  PlistPtr arr(plist_new_array());
  plist_array_append_item(arr.get(), plist_copy(node));
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(arr.get(), &xml, &len);
  // When no XML is produced the answer is true, so FromNode falls back to the signed reading.
  if (!xml) return true;
  const bool negative = std::string_view(xml, len).find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(xml);
  return negative;
}

// Converts one node and its children; depth counts levels from the root at 0, so a node at depth
// 257 is refused. Any refused node or unknown type makes the whole result nullopt, not just that
// branch.
std::optional<PlistValue> FromNode(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue::Boolean(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Only values with the top bit set need the XML check. For example 0xFFFFFFFFFFFFFFFF
      // written as -1 becomes Integer(-1); written without a minus sign it becomes Unsigned.
      if ((v >> 63) != 0 && !IsNegativeInteger(node)) return PlistValue::Unsigned(v);
      return PlistValue::Integer(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue::Real(d);
    }
    case PLIST_STRING: {
      // Read in place: the copying getter asserts that the text holds no NUL
      // byte, which a damaged file can break. The text ends at the first one.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      // A null pointer gives an empty string; otherwise strnlen stops at the first NUL within the
      // reported length.
      return PlistValue::String(s ? std::string(s, strnlen(s, static_cast<size_t>(length))) : std::string());
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      // A null buffer yields an empty vector whatever len says; the libplist copy is then released
      // with std::free.
      std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + (d ? len : 0));
      std::free(d);
      return PlistValue::Data(std::move(out));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Example: sec 0 and usec 500000 give 978307200.5 seconds since 1970.
      return PlistValue::Date(sec + usec / 1e6 + kEpochDelta);
    }
    case PLIST_ARRAY: {
      PlistValue::ArrayType items;
      const uint32_t n = plist_array_get_size(node);
      items.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = FromNode(plist_array_get_item(node, i), depth + 1);
        // One bad element fails the whole array.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return PlistValue::Array(std::move(items));
    }
    case PLIST_DICT: {
      PlistValue::DictionaryType entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        // A null value marks the end of the iteration; a key may still have been handed out and is
        // freed.
        if (!val) {
          std::free(key);
          break;
        }
        auto item = FromNode(val, depth + 1);
        // A null key is stored as the empty key.
        std::string k = key ? key : "";
        std::free(key);
        if (!item) {
          // The iterator is freed on both the failure and the normal exit.
          std::free(it);
          return std::nullopt;
        }
        // If a key repeats, the later entry wins.
        entries.insert_or_assign(std::move(k), std::move(*item));
      }
      std::free(it);
      return PlistValue::Dictionary(std::move(entries));
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      // A UID has no PlistValue type of its own, so it is read as an unsigned integer and written
      // back as a plain integer.
      return PlistValue::Unsigned(v);
    }
    default:
      return std::nullopt;
  }
}

// Builds a fresh libplist tree for a value; PlistToXml holds the root in a PlistPtr, which frees
// it.
plist_t ToNode(const PlistValue& v) {
  switch (v.type()) {
    case PlistValue::Type::Null:
      return plist_new_string("");
    case PlistValue::Type::Boolean:
      return plist_new_bool(v.boolean() ? 1 : 0);
    case PlistValue::Type::Integer: {
      // Signed values, including negative ones, pass as their two's-complement bit pattern, and
      // unsigned values below 2^63 pass as is.
      if (!v.isUnsigned() || v.integer() >= 0) return plist_new_uint(static_cast<uint64_t>(v.integer()));
      // The unsigned form above the signed range exists only through the parser.
      const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(v.unsignedInteger()) +
                              "</integer></plist>";
      plist_t node = nullptr;
      // Parsing XML text is the route used to make libplist hold an unsigned value above the
      // signed range; if parsing fails, the raw bits are used instead.
      plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
      return node ? node : plist_new_uint(v.unsignedInteger());
    }
    case PlistValue::Type::Real:
      return plist_new_real(v.real());
    case PlistValue::Type::String:
      // Decoding and re-encoding replaces malformed UTF-8 with U+FFFD; c_str means the text is cut
      // at its first NUL.
      return plist_new_string(EncodeUtf8(DecodeUtf8(v.string())).c_str());
    case PlistValue::Type::Data:
      return plist_new_data(reinterpret_cast<const char*>(v.data().data()), v.data().size());
    case PlistValue::Type::Date: {
      const double t = v.date() - kEpochDelta;
      // floor keeps usec non-negative: t = -0.25 gives whole -1 and usec 750000.
      double whole = std::floor(t);
      int32_t usec = static_cast<int32_t>(std::llround((t - whole) * 1e6));
      // Rounding can reach a full second: t = 5.9999996 gives usec 1000000, carried into whole 6
      // and usec 0.
      if (usec >= 1000000) { whole += 1; usec -= 1000000; }
      return plist_new_date(static_cast<int32_t>(whole), usec);
    }
    case PlistValue::Type::Array: {
      plist_t a = plist_new_array();
      // Elements are converted recursively and appended in their stored order.
      for (const auto& item : v.array()) plist_array_append_item(a, ToNode(item));
      return a;
    }
    case PlistValue::Type::Dictionary: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : v.dictionary())
        plist_dict_set_item(d, EncodeUtf8(DecodeUtf8(key)).c_str(), ToNode(item));
      return d;
    }
  }
  // Reached only for an enum value outside the listed cases.
  return plist_new_string("");
}

}  // namespace

PlistValue PlistValue::Boolean(bool v) { PlistValue p; p.type_ = Type::Boolean; p.i_ = v ? 1 : 0; return p; }
PlistValue PlistValue::Integer(int64_t v) { PlistValue p; p.type_ = Type::Integer; p.i_ = v; return p; }
// unsigned_ is set only when the top bit is set, so Unsigned(5) equals Integer(5) under
// operator==.
PlistValue PlistValue::Unsigned(uint64_t v) {
  PlistValue p;
  p.type_ = Type::Integer;
  p.i_ = static_cast<int64_t>(v);
  p.unsigned_ = (v >> 63) != 0;
  return p;
}
PlistValue PlistValue::Real(double v) { PlistValue p; p.type_ = Type::Real; p.d_ = v; return p; }
PlistValue PlistValue::String(std::string v) { PlistValue p; p.type_ = Type::String; p.s_ = std::move(v); return p; }
PlistValue PlistValue::Data(std::vector<uint8_t> v) { PlistValue p; p.type_ = Type::Data; p.data_ = std::move(v); return p; }
PlistValue PlistValue::Date(double t) { PlistValue p; p.type_ = Type::Date; p.d_ = t; return p; }
PlistValue PlistValue::Array(ArrayType v) { PlistValue p; p.type_ = Type::Array; p.array_ = std::move(v); return p; }
PlistValue PlistValue::Dictionary(DictionaryType v) { PlistValue p; p.type_ = Type::Dictionary; p.dict_ = std::move(v); return p; }

// Each const accessor returns the shared empty constant when the type does not match.
const std::string& PlistValue::string() const { return type_ == Type::String ? s_ : kEmptyString; }
const std::vector<uint8_t>& PlistValue::data() const { return type_ == Type::Data ? data_ : kEmptyData; }
const PlistValue::ArrayType& PlistValue::array() const { return type_ == Type::Array ? array_ : kEmptyArray; }
const PlistValue::DictionaryType& PlistValue::dictionary() const { return type_ == Type::Dictionary ? dict_ : kEmptyDict; }

PlistValue::ArrayType& PlistValue::array() {
  // Assigning a new array discards whatever the value held before, such as a string or a
  // dictionary.
  if (type_ != Type::Array) *this = Array();
  return array_;
}

PlistValue::DictionaryType& PlistValue::dictionary() {
  // Likewise replaces any non-dictionary value, losing its contents.
  if (type_ != Type::Dictionary) *this = Dictionary();
  return dict_;
}

std::optional<std::string> PlistValue::stringValue() const {
  switch (type_) {
    case Type::String: return s_;
    // Booleans read as "1" or "0".
    case Type::Boolean: return std::string(i_ ? "1" : "0");
    // The unsigned_ flag picks the printing, so 2^63 prints as 9223372036854775808 rather than as
    // a negative number.
    case Type::Integer: return unsigned_ ? std::to_string(static_cast<uint64_t>(i_)) : std::to_string(i_);
    case Type::Real: {
      char buf[64];
      // Whole reals below 1e15 print without a fraction, so 3.0 gives "3". Other reals get 17
      // significant digits, so 0.1 gives "0.10000000000000001".
      if (std::isfinite(d_) && d_ == std::trunc(d_) && std::fabs(d_) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d_);
      else std::snprintf(buf, sizeof buf, "%.17g", d_);
      return std::string(buf);
    }
    // Null, data, dates, arrays and dictionaries have no text reading.
    default: return std::nullopt;
  }
}

int64_t PlistValue::integerValue() const {
  switch (type_) {
    case Type::Boolean:
    // An unsigned value above the signed range comes back negative here, since i_ holds its bits.
    case Type::Integer: return i_;
    case Type::Real:
      // NaN and infinities read as 0.
      if (!std::isfinite(d_)) return 0;
      // The bound is 2^63 as a double; at or beyond either bound the result saturates, and
      // otherwise the cast truncates toward zero, so -2.7 gives -2.
      if (d_ >= 9.2233720368547758e18) return INT64_MAX;
      if (d_ <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<int64_t>(d_);
    case Type::String: return LongLongValue(s_);
    // Dates and containers read as 0.
    default: return 0;
  }
}

bool PlistValue::boolValue() const {
  switch (type_) {
    case Type::Boolean:
    case Type::Integer: return i_ != 0;
    case Type::Real: return d_ != 0;
    case Type::String: return BoolValue(s_);
    // Null, data, dates and containers read as false.
    default: return false;
  }
}

const PlistValue* PlistValue::get(std::string_view key) const {
  if (type_ != Type::Dictionary) return nullptr;
  // The std::less<> comparator lets the string_view be looked up without building a std::string.
  auto it = dict_.find(key);
  return it == dict_.end() ? nullptr : &it->second;
}

// Goes through the mutable dictionary(), so a non-dictionary is replaced by an empty one before
// the insert.
void PlistValue::set(std::string key, PlistValue value) { dictionary().insert_or_assign(std::move(key), std::move(value)); }

bool PlistValue::remove(std::string_view key) {
  if (type_ != Type::Dictionary) return false;
  auto it = dict_.find(key);
  if (it == dict_.end()) return false;
  dict_.erase(it);
  return true;
}

// The unsigned_ flag takes part in equality. Reals and dates compare as doubles, so a NaN never
// equals itself. Arrays and dictionaries compare element by element, recursively.
bool PlistValue::operator==(const PlistValue& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Boolean: return i_ == o.i_;
    case Type::Integer: return i_ == o.i_ && unsigned_ == o.unsigned_;
    case Type::Real:
    case Type::Date: return d_ == o.d_;
    case Type::String: return s_ == o.s_;
    case Type::Data: return data_ == o.data_;
    case Type::Array: return array_ == o.array_;
    case Type::Dictionary: return dict_ == o.dict_;
  }
  return false;
}

std::optional<PlistValue> ParsePlist(std::string_view bytes) {
  // libplist takes the length as uint32_t, so longer input is refused rather than truncated; empty
  // input is refused too.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  // The tree is freed when this returns, after FromNode has copied everything out of it.
  PlistPtr hold(root);
  return FromNode(root, 0);
}

std::optional<PlistValue> ReadPlistFile(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  return ParsePlist(*bytes);
}

std::optional<PlistValue> ReadPlistDictionary(const std::string& path) {
  auto v = ReadPlistFile(path);
  // Succeeds only when the top level is a dictionary, and returns the whole value.
  if (!v || v->type() != PlistValue::Type::Dictionary) return std::nullopt;
  return v;
}

std::string PlistToXml(const PlistValue& value) {
  PlistPtr root(ToNode(value));
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.get(), &xml, &len);
  // An empty string signals failure; WritePlistFile relies on this.
  if (!xml) return std::string();
  std::string out(xml, len);
  plist_to_xml_free(xml);
  return out;
}

bool WritePlistFile(const std::string& path, const PlistValue& value) {
  const std::string xml = PlistToXml(value);
  // Empty XML means serialisation failed, so nothing is written and any existing file is left
  // alone.
  if (xml.empty()) return false;
  return WriteFileAtomically(path, xml);
}

}  // namespace zk
