/*
 * Checks that errors keep their identity, text and payload however they are wrapped, by building
 * small chains and searching them from the outside.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

struct Payload {
  int n;
};

// The chain is said, then both, which branches into other and wrapped, and wrapped leads to base.
// A match goes from the outer error inwards only, so base doesn't match wrapped.
TEST(Error, MatchesThroughEveryWrapperAndBranch) {
  Error base = Error::make("base");
  Error other = Error::make("other");
  Error wrapped = withDetail(base, "why");
  Error both = Error::wrap("two causes", {other, wrapped});
  Error said = Error::said("plain words", both);

  EXPECT_TRUE(is(said, base));
  EXPECT_TRUE(is(said, other));
  EXPECT_TRUE(is(said, wrapped));
  EXPECT_FALSE(is(base, wrapped));
  EXPECT_FALSE(is(Error::make("base"), base)) << "identity, not text, decides";
  EXPECT_EQ(said.text(), "two causes") << "a said error keeps the text underneath";
  ASSERT_NE(outerWords(said), nullptr);
  EXPECT_EQ(outerWords(said)->english(), "plain words");
}

TEST(Error, WrappingFormsAndPayloads) {
  Error base = Error::make("refused: bad");
  EXPECT_EQ(withDetail(base, "size").text(), "refused: bad (size)");
  EXPECT_EQ(withCause(base, "reason").text(), "refused: bad: reason");
  EXPECT_EQ(withRepairHint(base).text(), "refused: bad; run `repair`");

  Error p = Error::withPayload("status", Payload{7});
  // The payload sits under two wrappers here, and as still has to reach it.
  Error outer = withDetail(Error::said("w", p), "more");
  ASSERT_NE(as<Payload>(outer), nullptr);
  EXPECT_EQ(as<Payload>(outer)->n, 7);
  EXPECT_EQ(as<Payload>(base), nullptr);
}

}  // namespace
}  // namespace tessaron
