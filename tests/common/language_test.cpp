/*
 * Checks how the launcher settles on a language and how it fills in English sentences. The
 * environment is a map passed through a lookup function, so the process's real variables play no
 * part. The other tests cover language tags, the order of preference, writing direction,
 * placeholders and plural forms.
 */
#include "common/language.h"

#include <gtest/gtest.h>

#include <map>

#include "common/language_system.h"
#include "common/words.h"

namespace tessaron {
namespace {

// LC_ALL beats LC_MESSAGES, which beats LANG, and an empty variable counts as not set. LANGUAGE is
// a list that is read only when the locale is something other than C or POSIX: in fr:pl_PL:de, fr
// isn't available, so pl_PL is next and gives pl.
TEST(Language, TheEnvironmentPicksAsGettextDoes) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const Case cases[] = {
      {"nothing set", {}, "en"},
      {"LANG", {{"LANG", "de_DE.UTF-8"}}, "de"},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "pl_PL.UTF-8"}}, "pl"},
      {"LC_ALL over both", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "pl_PL"}, {"LC_ALL", "ar_EG.UTF-8"}}, "ar"},
      {"LANGUAGE's first we have", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "fr:pl_PL:de"}}, "pl"},
      {"LANGUAGE is not read under C", {{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, "en"},
      {"C.UTF-8 is English", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, "en"},
      {"POSIX is English", {{"LC_MESSAGES", "POSIX"}, {"LANG", "de_DE"}}, "en"},
      {"LANGUAGE alone, no locale", {{"LANGUAGE", "de"}}, "en"},
      {"a language we don't have", {{"LANG", "fr_FR.UTF-8"}}, "en"},
      {"empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "pl_PL.UTF-8"}}, "pl"},
      {"modifier", {{"LANG", "de_DE.UTF-8@euro"}}, "de"},
  };
  for (const Case& c : cases) {
    // Tells a variable that is missing from one that is set but empty, which the empty LC_ALL row
    // depends on.
    auto get = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(languageFromEnvironment(get), c.want) << c.what;
  }
}

// A tag is matched without regard to case or region, and one that isn't supported gives an empty
// string. The first choice wins only if it is supported.
TEST(Language, TagsAndChoice) {
  EXPECT_EQ(supportedLanguage("de-CH"), "de");
  EXPECT_EQ(supportedLanguage("PL"), "pl");
  EXPECT_EQ(supportedLanguage("qps"), "");
  EXPECT_EQ(supportedLanguage("english"), "");
  EXPECT_EQ(chooseLanguage("ar", "de"), "ar");
  EXPECT_EQ(chooseLanguage("", "de"), "de");
  EXPECT_EQ(chooseLanguage("xx", "pl"), "pl");  // an unknown flag falls through
  EXPECT_TRUE(rightToLeft("ar"));
  EXPECT_TRUE(rightToLeft("ar_EG.UTF-8"));
  EXPECT_FALSE(rightToLeft("de"));
}

// The count picks the form and also fills {n}, so callers pass only the other values by name.
TEST(Words, EnglishKeepsItsPlaceholdersAndPluralForms) {
  EXPECT_EQ(sayN("{n} file is missing from {game}.", "{n} files are missing from {game}.", 1, arg("game", "Morvale")).english(),
            "1 file is missing from Morvale.");
  EXPECT_EQ(sayN("{n} file is missing from {game}.", "{n} files are missing from {game}.", 22, arg("game", "Morvale")).english(),
            "22 files are missing from Morvale.");
  // Words from outside are shown as they are, braces and all.
  EXPECT_EQ(Words(std::string("a {brace} here")).english(), "a {brace} here");
  EXPECT_EQ(say("{a} and {b}", arg("a", 1), arg("b", "x")).english(), "1 and x");
}

}  // namespace
}  // namespace tessaron
