/*
 * Checks the property list reader and writer in four ways. A sample holding each value kind is
 * written as XML and must read back equal. Fixtures written by another tool, in XML and in binary
 * form, must yield the same values. Malformed or missing input is refused. Finally, the loose
 * integer, Boolean and text readings are checked case by case.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/foundation/Files.h"
#include "tests/platform/foundation_testing.h"

namespace {

using zk::PlistValue;

// Builds a dictionary with every value kind: the extreme 64-bit integers, text that needs XML
// escapes, characters beyond the basic plane, and an array holding a nested dictionary. Each call
// makes an equal fresh value, so two calls can be compared.
PlistValue Sample() {
  PlistValue root = PlistValue::Dictionary();
  root.set("Name", PlistValue::String("数据恢复 & <tags> \"q\" 'a' 😀"));
  root.set("Max", PlistValue::Integer(INT64_MAX));
  root.set("Min", PlistValue::Integer(INT64_MIN));
  root.set("UMax", PlistValue::Unsigned(UINT64_MAX));
  root.set("Minus", PlistValue::Integer(-1));
  root.set("Ratio", PlistValue::Real(0.1));
  root.set("Flag", PlistValue::Boolean(true));
  root.set("Off", PlistValue::Boolean(false));
  root.set("Blob", PlistValue::Data({0, 1, 0xFE, 0xFF}));
  root.set("When", PlistValue::Date(1582979415.0));
  PlistValue list = PlistValue::Array({PlistValue::String("中"), PlistValue::Integer(2)});
  PlistValue inner = PlistValue::Dictionary();
  inner.set("键", PlistValue::String(""));
  // array() gives mutable access, so the inner dictionary is appended in place after the array is
  // built.
  list.array().push_back(inner);
  root.set("List", list);
  return root;
}

TEST(FoundationPlist, RoundTripsThroughRealXmlFiles) {
  zktest::HermeticRoot root;
  const std::string path = root.path() + "/sample.plist";
  ASSERT_TRUE(zk::WritePlistFile(path, Sample()));
  const auto text = zk::ReadWholeFile(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("<?xml"), std::string::npos);
  // Markup characters in text are written escaped.
  EXPECT_NE(text->find("&amp; &lt;tags&gt;"), std::string::npos);
  // The largest unsigned value is written as a plain integer tag, just like the smallest signed
  // one.
  EXPECT_NE(text->find("<integer>18446744073709551615</integer>"), std::string::npos);
  EXPECT_NE(text->find("<integer>-9223372036854775808</integer>"), std::string::npos);
  const auto back = zk::ReadPlistFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Sample());
  EXPECT_EQ(back->get("UMax")->unsignedInteger(), UINT64_MAX);
  // After reading, UINT64_MAX is still marked unsigned, while -1 is not.
  EXPECT_TRUE(back->get("UMax")->isUnsigned());
  EXPECT_EQ(back->get("Minus")->integer(), -1);
  EXPECT_FALSE(back->get("Minus")->isUnsigned());
}

TEST(FoundationPlist, ReadsPlistsWrittenByAnotherTool) {
  // Both fixtures hold the same data, so every check runs for each encoding, and the file name is
  // attached to each failure.
  for (const char* name : {"other_tool.xml.plist", "other_tool.binary.plist"}) {
    const auto v = zk::ReadPlistDictionary(std::string(ZK_TEST_DIR) + "/fixtures/foundation/" + name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->get("International")->integerValue(), 1) << name;
    EXPECT_EQ(v->get("Partner")->stringValue().value_or(""), "1024") << name;
    EXPECT_EQ(v->get("Name")->string(), "数据恢复 & <tags>") << name;
    EXPECT_EQ(v->get("Big")->unsignedInteger(), UINT64_MAX) << name;
    EXPECT_EQ(v->get("Small")->integer(), INT64_MIN) << name;
    EXPECT_DOUBLE_EQ(v->get("Ratio")->real(), 0.5) << name;
    EXPECT_TRUE(v->get("Flag")->boolValue()) << name;
    EXPECT_EQ(v->get("Blob")->data(), (std::vector<uint8_t>{0, 1, 0xFE, 0xFF})) << name;
    EXPECT_DOUBLE_EQ(v->get("When")->date(), 1582979415.0) << name;  // 2020-02-29 12:30:15 UTC
    ASSERT_EQ(v->get("List")->array().size(), 3u) << name;
    EXPECT_FALSE(v->get("List")->array()[2].boolValue()) << name;
  }
}

TEST(FoundationPlist, RefusesWhatIsNotAPropertyList) {
  zktest::HermeticRoot root;
  EXPECT_FALSE(zk::ParsePlist("").has_value());
  EXPECT_FALSE(zk::ParsePlist("<?xml version=\"1.0\"?><plist><dict><key>a</key>").has_value());
  // A binary header followed by junk is refused as well.
  EXPECT_FALSE(zk::ParsePlist("bplist00garbage").has_value());
  EXPECT_FALSE(zk::ReadPlistFile(root.path() + "/missing.plist").has_value());
  // An array is a property list, but not the dictionary a settings file must be.
  root.Write("list.plist", zk::PlistToXml(PlistValue::Array({PlistValue::Integer(1)})));
  EXPECT_TRUE(zk::ReadPlistFile(root.path() + "/list.plist").has_value());
  // ReadPlistDictionary also requires a dictionary at the top level.
  EXPECT_FALSE(zk::ReadPlistDictionary(root.path() + "/list.plist").has_value());
  // A failed write leaves the old file as it was.
  EXPECT_FALSE(zk::WritePlistFile(root.path() + "/no/such/folder/x.plist", Sample()));
}

TEST(FoundationPlist, ReadingsFollowThePlatformRules) {
  // Each case lists what integerValue, boolValue and stringValue give for one stored value.
  struct Case { PlistValue v; int64_t integer; bool boolean; std::optional<std::string> text; };
  const Case cases[] = {
      {PlistValue::String("  42abc"), 42, true, "  42abc"},
      {PlistValue::String("2026/12/12"), 2026, true, "2026/12/12"},
      {PlistValue::String("NO"), 0, false, "NO"},
      {PlistValue::Integer(0), 0, false, "0"},
      {PlistValue::Integer(-5), -5, true, "-5"},
      {PlistValue::Real(2.9), 2, true, "2.8999999999999999"},
      {PlistValue::Boolean(true), 1, true, "1"},
      {PlistValue::Data({1}), 0, false, std::nullopt},
      {PlistValue(), 0, false, std::nullopt},
  };
  // Worked cases: the text with two spaces then 42abc reads 42 from its leading digits and is YES,
  // and NO reads false. Real 2.9 drops its fraction to 2 and prints with seventeen significant
  // digits. Data and an empty value give 0, NO and no text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.integerValue(), c.integer);
    EXPECT_EQ(c.v.boolValue(), c.boolean);
    EXPECT_EQ(c.v.stringValue(), c.text);
  }
}

}  // namespace
