/*
 * Checks the text helpers that must agree with Go's behaviour, namely quoting and durations, and
 * then strict number parsing, case folding and the test for white space at the ends. Tables pair
 * inputs with exact results and lists of bad inputs must be refused. Non-ASCII input is written as
 * bytes or escapes so that the odd characters can be seen in the source.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\rd\a\b\f\v", "\"a\\nb\\tc\\rd\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[0m\x7f", "\"\\x1b[0m\\x7f\""},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},  // printable non-ASCII stays
      {"\xff\xfe", "\"\\xff\\xfe\""},                                // invalid UTF-8, byte by byte
      {"\xC3", "\"\\xc3\""},                                         // cut-short sequence
      {"\xC2\x85", "\"\\u0085\""},                                   // C1 control
      {"\xE2\x80\xA8", "\"\\u2028\""},                               // line separator
      {"\xC2\xA0", "\"\\u00a0\""},                                   // no-break space
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},                       // a tag character
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},                       // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// Units start at the largest one needed and go down to seconds, zeros included, so one minute is
// 1m0s. Under a second a single smaller unit is used, and fractions drop their trailing zeros:
// 1500 ms is 1.5s.
TEST(Durations, FormatLikeGo) {
  using namespace std::chrono;
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {Duration(0), "0s"},
      {seconds(37), "37s"},
      {minutes(1), "1m0s"},
      {milliseconds(500), "500ms"},
      {milliseconds(1500), "1.5s"},
      {minutes(90) + seconds(5), "1h30m5s"},
      {nanoseconds(42), "42ns"},
      {microseconds(3), "3\xC2\xB5s"},
      {milliseconds(-2500), "-2.5s"},
      {milliseconds(1001), "1.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

// Zero is the one number that needs no unit; a bare 20 is refused.
TEST(Durations, ParseLikeGoFlags) {
  using namespace std::chrono;
  EXPECT_EQ(parseDuration("20s"), Duration(seconds(20)));
  EXPECT_EQ(parseDuration("1m30s"), Duration(seconds(90)));
  EXPECT_EQ(parseDuration("500ms"), Duration(milliseconds(500)));
  EXPECT_EQ(parseDuration("1.5h"), Duration(minutes(90)));
  EXPECT_EQ(parseDuration("0"), Duration(0));
  EXPECT_EQ(parseDuration("-2s"), Duration(seconds(-2)));
  EXPECT_EQ(parseDuration("3us"), Duration(microseconds(3)));
  // The last entry is well formed but too long: 99999999999 hours is about 3.6e23 nanoseconds, far
  // past what 64 bits hold.
  for (const char* bad : {"", "20", "s", "1x", "1.s5", "1m 30s", "--1s", ".s", "99999999999h"})
    EXPECT_FALSE(parseDuration(bad).has_value()) << bad;
}

// Only digits are accepted, without sign, space, exponent or prefix. The largest value parses and
// the one after it is refused instead of wrapping round to 0.
TEST(Numbers, Uint64) {
  EXPECT_EQ(parseUint64("0"), 0u);
  EXPECT_EQ(parseUint64("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "-1", "+1", "1e3", " 1", "1 ", "18446744073709551616", "0x10"})
    EXPECT_FALSE(parseUint64(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// Folding maps one character to one character. The Kelvin sign therefore equals k and the capital
// sharp s equals the small one, but a sharp s never equals the two letters SS. Invalid bytes match
// only themselves.
TEST(Text, CaseFoldingAndWhiteSpaceBeyondASCII) {
  struct Fold {
    std::string a, b;
    bool equal;
  } folds[] = {
      {"Game.EXE", "game.exe", true},
      {"\u00c9t\u00e9", "\u00e9T\u00c9", true},
      {"\u212a", "k", true},
      {"\u017f", "S", true},
      {"\u01c5", "\u01c6", true},
      {"\u1e9e", "\u00df", true},
      {"Stra\u00dfe", "STRASSE", false},
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"a", "ab", false},
  };
  for (const auto& f : folds) EXPECT_EQ(equalFold(f.a, f.b), f.equal) << f.a << " / " << f.b;
  EXPECT_EQ(foldCase("\u00c9\u212a"), "\u00e9k");

  for (const char* yes : {" x", "x\t", "\u00a0x", "x\u3000", "\u2009x", "x\u0085", "\u202f"}) EXPECT_TRUE(spaceAtEnds(yes)) << yes;
  // White space in the middle doesn't count, and the zero-width space U+200B isn't white space at
  // all.
  for (const char* no : {"", "x", "a b", "x\u00a0y", "\u00e9", "x\u200b"}) EXPECT_FALSE(spaceAtEnds(no)) << no;
}

}  // namespace
}  // namespace tessaron
