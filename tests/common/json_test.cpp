/*
 * Checks the two ways of reading JSON into a struct: a lenient one that skips unknown names, and a
 * strict one that refuses them. A struct describes itself through fields, which hands each name
 * and a reference to its member to a visitor, and the reader stores into those references. Both
 * ways fold the case of names and refuse anything but white space after the value.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

struct Inner {
  std::string name;
  template <class F>
  void fields(F&& f) {
    f("name", name);
  }
};

// Brings together the member kinds under test: numbers of two widths, text, a switch, a list, a
// map of structs and an optional struct.
struct Doc {
  int format = 0;
  std::uint64_t sequence = 0;
  std::string keyID;
  bool flag = false;
  std::vector<std::uint64_t> list;
  std::map<std::string, Inner> byName;
  std::optional<Inner> maybe;
  template <class F>
  void fields(F&& f) {
    f("format", format);
    f("sequence", sequence);
    f("key_id", keyID);
    f("flag", flag);
    f("list", list);
    f("by_name", byName);
    f("maybe", maybe);
  }
};

TEST(JsonLenient, NamesFoldCaseUnknownSkippedLastWins) {
  Doc d;
  // format comes twice in different case, and the later 2 replaces the 1. The sequence is the
  // largest 64-bit value, which would lose digits if it went through a double.
  ASSERT_TRUE(json::read(R"({"FORMAT": 1, "Key_ID": "k", "extra": {"deep": [1,2]}, "format": 2,
      "sequence": 18446744073709551615, "flag": true, "list": [3, 4], "by_name": {"a": {"NAME": "x"}},
      "maybe": {"name": "m"}} )",
                         d));
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.keyID, "k");
  EXPECT_EQ(d.sequence, 18446744073709551615ull);
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(d.list, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(d.byName.at("a").name, "x");
  ASSERT_TRUE(d.maybe);
  EXPECT_EQ(d.maybe->name, "m");

  Doc n;
  // null is accepted for a plain number too, and leaves the optional member empty.
  ASSERT_TRUE(json::read(R"({"maybe": null, "format": null})", n));
  EXPECT_FALSE(n.maybe);
}

TEST(JsonLenient, RefusesWrongTypesAndTrailingContent) {
  // Numbers are strict about form as well as range: 1e3 is refused although it is whole, and
  // 99999999999 doesn't fit in an int. Half a surrogate pair and the byte 0xff can't become valid
  // UTF-8 text.
  for (const char* bad : {
           R"({"format": "1"})",
           R"({"format": 1.5})",
           R"({"format": 1e3})",
           R"({"sequence": -1})",
           R"({"format": 99999999999})",
           R"({"flag": 1})",
           R"({"list": [1, "x"]})",
           R"([1])",
           R"({"format": 1} x)",
           R"({"format": 1}{})",
           R"({"format": )",
           "",
           R"({"key_id": "\ud800"})",
           "{\"key_id\": \"\xff\"}",
       }) {
    Doc d;
    EXPECT_FALSE(json::read(bad, d)) << bad;
  }
}

TEST(JsonStrict, UnknownNamesAndMoreAfterTheValue) {
  Doc d;
  // Strict reading still accepts Format for format.
  EXPECT_TRUE(json::StrictJSON("{\"Format\": 2}\n \t", d));
  auto unknown = json::StrictJSON(R"({"format": 2, "note": "x"})", d);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "json: unknown field \"note\"");
  auto nested = json::StrictJSON(R"({"maybe": {"name": "m", "other": 1}})", d);
  EXPECT_FALSE(nested) << "unknown names are refused at every level";
  // The value before the extra text is fine in all three, so the error must come from looking past
  // its end.
  for (const char* trailing : {R"({"format": 2}{})", R"({"format": 2} x)", R"({"format": 2}])"}) {
    auto r = json::StrictJSON(trailing, d);
    ASSERT_FALSE(r) << trailing;
    EXPECT_EQ(r.error().text(), "more after the value") << trailing;
  }
}

}  // namespace
}  // namespace tessaron
