#include "launcher/release/keys.h"

#include <gtest/gtest.h>

namespace tessaron::launcher {
namespace {

TEST(ParseKeys, ReadsTheBuiltInList) {
  std::string k1 = encodeBase64(std::string(32, '\x01')), k2 = encodeBase64(std::string(32, '\x02'));
  auto empty = ParseKeys("  ,  ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = ParseKeys(" alpha-1:" + k1 + " , alpha-2:" + k2 + ",");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(two->at("alpha-2"), std::string(32, '\x02'));
  auto twice = ParseKeys("a:" + k1 + ",a:" + k2);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->at("a"), std::string(32, '\x02')) << "the later piece wins";
  EXPECT_TRUE(ParseKeys(std::string(32, 'i') + ":" + k1));

  for (std::string bad :
       {std::string(33, 'i') + ":" + k1, "alpha-1" + k1, "-a:" + k1, "a b:" + k1, "a:" + encodeBase64(std::string(31, 'x')),
        "a:" + encodeBase64(std::string(33, 'x')), "a:" + k1.substr(0, k1.size() - 1), "good:" + k1 + ",bad"}) {
    auto r = ParseKeys(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "a trusted key is ID:BASE64 of a 32-byte Ed25519 public key");
  }
}

TEST(Base64, StrictStandardAlphabet) {
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\x00\xff\xfe", 3)}) {
    auto back = decodeBase64(encodeBase64(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  for (const char* bad : {"Zm8", "Zm9=v", "Zm-v", "Zm_v", "Zm9v\nYmFy", "Zm9v YmFy", "Zm9=", "Zg==Zg==", "====", "Z==="})
    EXPECT_FALSE(decodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace tessaron::launcher
