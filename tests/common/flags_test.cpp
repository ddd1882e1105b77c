/*
 * Checks the command-line parser against tables of arguments, covering the accepted spellings, the
 * exact refusals, help, peeking at one value and byte rates. Most tables go through a helper that
 * registers a text, a switch and a duration flag on a fresh set and returns everything a parse
 * leaves behind. The peek and rate tests build their own sets, as they look at other calls.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// What one parse leaves behind: its outcome, the flags' values, the words after the flags and the
// text written for the user.
struct Parsed {
  FlagSet::Outcome outcome;
  std::string root;
  bool noUpdate = false;
  Duration stable{0};
  std::vector<std::string> rest;
  std::string err;
};

// The flag set points at fields of p, so p has to exist before the flags are registered and the
// values are in place once parse returns.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  FlagSet fs("tessaron-launcher");
  fs.setUsageLine("usage: tessaron-launcher [flags]");
  fs.text("root", &p.root, "", "where");
  fs.boolean("no-update", &p.noUpdate, false, "no update");
  fs.duration("stable-after", &p.stable, Duration(0), "stable");
  StringWriter err;
  p.outcome = fs.parse(args, err);
  p.rest = fs.rest();
  p.err = err.str();
  return p;
}

TEST(Flags, FormsOfFlags) {
  using namespace std::chrono;
  using S = std::vector<std::string>;
  // A flag takes one dash or two, and its value follows an equals sign or comes as the next word.
  // An equals sign with nothing after it gives an empty value, and a repeated flag keeps its last
  // value.
  struct Case {
    S args;
    std::string root;
    bool noUpdate;
    Duration stable;
    S rest;
  } cases[] = {
      {{"-root", "/a", "run"}, "/a", false, Duration(0), {"run"}},
      {{"--root=/b", "status"}, "/b", false, Duration(0), {"status"}},
      {{"-root=", "x"}, "", false, Duration(0), {"x"}},
      {{"-no-update", "run"}, "", true, Duration(0), {"run"}},
      {{"-no-update=false", "run"}, "", false, Duration(0), {"run"}},
      {{"--no-update=true"}, "", true, Duration(0), {}},
      {{"-no-update", "false"}, "", true, Duration(0), {"false"}},  // a switch never takes the next word
      {{"-stable-after", "1m30s"}, "", false, seconds(90), {}},
      {{"-stable-after=500ms"}, "", false, milliseconds(500), {}},
      {{"run", "-no-update"}, "", false, Duration(0), {"run", "-no-update"}},  // flags end at the first other word
      {{"--", "-no-update"}, "", false, Duration(0), {"-no-update"}},          // a lone -- ends flags and is dropped
      {{"-", "x"}, "", false, Duration(0), {"-", "x"}},
      {{"-root", "-no-update"}, "-no-update", false, Duration(0), {}},  // a text flag takes the next word whatever it is
      {{"-root", "/a", "-root", "/c"}, "/c", false, Duration(0), {}},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    // Stops at the first row that doesn't parse, since its values would mean nothing; the message
    // carries the parser's own words.
    ASSERT_EQ(p.outcome, FlagSet::Outcome::Parsed) << c.args[0] << " " << p.err;
    EXPECT_EQ(p.root, c.root) << c.args[0];
    EXPECT_EQ(p.noUpdate, c.noUpdate) << c.args[0];
    EXPECT_EQ(p.stable, c.stable) << c.args[0];
    EXPECT_EQ(p.rest, c.rest) << c.args[0];
    EXPECT_EQ(p.err, "");
  }
}

// Help is an outcome of its own, apart from errors, though both write the usage text.
TEST(Flags, HelpAndErrors) {
  for (const char* help : {"-h", "--help", "-help"}) {
    auto p = parse({help, "run"});
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Help);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // usage line comes first.
    EXPECT_EQ(p.err.rfind("usage: tessaron-launcher [flags]\n", 0), 0u);
    EXPECT_NE(p.err.find("  -no-update\n    \tno update\n"), std::string::npos) << p.err;
  }
  // Names are matched by case, so -Root is unknown although -root exists. Three dashes, or a dash
  // with no name before the equals sign, are bad syntax and not an unknown flag.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-root"}, "flag needs an argument: -root"},
      {{"-stable-after", "20"}, "invalid value \"20\" for flag -stable-after: parse error"},
      {{"-no-update=maybe"}, "invalid boolean value \"maybe\" for -no-update: parse error"},
      {{"---root"}, "bad flag syntax: ---root"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-Root", "/a"}, "flag provided but not defined: -Root"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Error) << c.message;
    // The reason comes first and the usage follows on the next line.
    EXPECT_EQ(p.err.rfind(c.message + "\nusage: tessaron-launcher [flags]\n", 0), 0u) << p.err;
  }
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// peek reads a flag's value the way parse would, without refusing anything.
TEST(Flags, PeekFindsAValueWhereParseWouldTakeIt) {
  using S = std::vector<std::string>;
  // No value means that parse would not have set the flag from these words, either because the
  // flags had ended, the word belonged to another flag or nothing followed it.
  struct Case {
    S args;
    std::optional<std::string> want;
  } cases[] = {
      {{"-root", "/a"}, "/a"},
      {{"-bogus", "--root=/b", "-h"}, "/b"},                 // past an unknown word and before a help request
      {{"-no-update", "-root", "/a", "-root", "/c"}, "/c"},  // the last one counts
      {{"-stable-after", "-root", "x"}, std::nullopt},       // -root is the duration's value here
      {{"run", "-root", "/a"}, std::nullopt},                // flags end at the first other word
      {{"--", "-root", "/a"}, std::nullopt},
      {{"-root"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FlagSet fs("t");
    std::string root;
    bool noUpdate;
    Duration stable;
    fs.text("root", &root, "", "where");
    fs.boolean("no-update", &noUpdate, false, "no update");
    fs.duration("stable-after", &stable, Duration(0), "stable");
    EXPECT_EQ(fs.peek(c.args, "root"), c.want) << c.args[0];
  }
}

// K, M and G count in steps of 1024 and either case will do: 1.5M is 1.5 times 1048576, or
// 1572864. Zero is accepted, but other rates under 1024 are refused, so 1023 and 0.5K, which is
// 512, give nothing.
TEST(Flags, ByteRates) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},     {"2M", 2097152}, {"500K", 512000}, {"1.5M", 1572864}, {"1g", 1073741824}, {"4096", 4096}, {"1K", 1024}, {"1023", {}},
      {"0.5K", {}}, {"-1M", {}},     {"2MB", {}},      {"", {}},          {"1.2.3M", {}},     {"M", {}},      {" 2M", {}},  {"1e6", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteRate(c.text), c.want) << c.text;

  FlagSet fs("t");
  // Left empty when the flag isn't given, which keeps that apart from a rate of 0.
  std::optional<std::int64_t> limit;
  fs.rate("limit-rate", &limit, "speed");
  StringWriter err;
  EXPECT_EQ(fs.parse({"run"}, err), FlagSet::Outcome::Parsed);
  EXPECT_FALSE(limit) << "not given";
  EXPECT_EQ(fs.parse({"-limit-rate", "2M"}, err), FlagSet::Outcome::Parsed);
  EXPECT_EQ(limit, 2097152);
  // A rate that can't be read makes the whole parse an error, and the message says what a rate is.
  EXPECT_EQ(fs.parse({"-limit-rate=fast"}, err), FlagSet::Outcome::Error);
  EXPECT_NE(err.str().find("invalid value \"fast\" for flag -limit-rate: a rate is bytes per second"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tessaron
