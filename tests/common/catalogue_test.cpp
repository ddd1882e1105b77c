// The built catalogues through gettext, as the program reads them: each
// language's plural forms for the counts that tell them apart.
#include <gtest/gtest.h>

#include "common/language.h"
#include "common/words.h"

namespace tessaron {
namespace {

struct Back {
  ~Back() { useLanguage("en"); }
};

Words damaged(std::int64_t n) { return sayN("{n} file is damaged", "{n} files are damaged", n); }

Words fetching(std::int64_t n) {
  return sayN("Fetching what changed in {game} {version}: {size} in {n} chunk, not the whole {whole}.",
              "Fetching what changed in {game} {version}: {size} in {n} chunks, not the whole {whole}.", n, arg("game", "Morvale"),
              arg("version", "1.2"), arg("size", "3.0 MiB"), arg("whole", "10.0 MiB"));
}

TEST(Catalogues, EachLanguagesPluralFormsForOneTwoFiveAndTwentyTwo) {
  Back back;
  struct Case {
    const char* lang;
    std::int64_t n;
    const char* files;  // the whole sentence
    const char* chunk;  // the words around the count in the chunks' line
  };
  const Case cases[] = {
      {"en", 1, "1 file is damaged", "in 1 chunk, not"},
      {"en", 22, "22 files are damaged", "in 22 chunks, not"},
      {"de", 1, "1 Datei ist beschädigt", "in 1 Block statt"},
      {"de", 2, "2 Dateien sind beschädigt", "in 2 Blöcken statt"},
      {"de", 22, "22 Dateien sind beschädigt", "in 22 Blöcken statt"},
      // Polish: one, few (2-4, 22-24, ...), many (5-21, 25-31, ...).
      {"pl", 1, "1 plik jest uszkodzony", "w 1 fragmencie"},
      {"pl", 2, "2 pliki są uszkodzone", "w 2 fragmentach"},
      {"pl", 5, "5 plików jest uszkodzonych", "w 5 fragmentach"},
      {"pl", 22, "22 pliki są uszkodzone", "w 22 fragmentach"},
      // Arabic: one and two have words of their own, 3-10 and 11-99 differ.
      {"ar", 1, "ملف واحد تالف", "في قطعة واحدة"},
      {"ar", 2, "ملفان تالفان", "في قطعتين"},
      {"ar", 5, "5 ملفات تالفة", "في 5 قطع"},
      {"ar", 22, "22 ملفًا تالفًا", "في 22 قطعة"},
  };
  for (const Case& c : cases) {
    useLanguage(c.lang);
    ASSERT_EQ(currentLanguage(), c.lang);
    EXPECT_EQ(damaged(c.n).shown(), c.files) << c.lang << " " << c.n;
    std::string line = fetching(c.n).shown();
    EXPECT_NE(line.find(c.chunk), std::string::npos) << c.lang << " " << c.n << ": " << line;
    // The values keep their place in every language, and the log's form stays English.
    EXPECT_NE(line.find("Morvale 1.2"), std::string::npos) << line;
    EXPECT_NE(line.find("10.0 MiB"), std::string::npos) << line;
    EXPECT_EQ(damaged(c.n).english(), c.n == 1 ? "1 file is damaged" : std::to_string(c.n) + " files are damaged");
  }
}

TEST(Catalogues, SizesWriteTheirDecimalsTheLanguagesWayAndTheLogsInEnglish) {
  Back back;
  const std::pair<const char*, const char*> cases[] = {{"en", "1.5 GiB"}, {"de", "1,5 GiB"}, {"pl", "1,5 GiB"}, {"ar", "1.5 GiB"}};
  for (const auto& [lang, want] : cases) {
    useLanguage(lang);
    Words size = sayf("{} GiB", decimal("1.5"));
    EXPECT_EQ(size.shown(), want) << lang;
    EXPECT_EQ(size.english(), "1.5 GiB") << lang;
    EXPECT_EQ(fmt::format("{}", size), "1.5 GiB") << "a technical text takes the English form";
  }
}

TEST(Catalogues, ThePseudoLanguageMarksEverySentenceAndLeavesItsValues) {
  Back back;
  if (supportedLanguage("qps-ploc").empty()) GTEST_SKIP() << "a build without the pseudo-language";
  useLanguage("qps-ploc");
  std::string line = fetching(5).shown();
  EXPECT_TRUE(line.starts_with("[") && line.ends_with("]")) << line;
  EXPECT_EQ(line.find("Fetching"), std::string::npos) << line;
  EXPECT_NE(line.find("Morvale 1.2"), std::string::npos) << line;
  EXPECT_GT(line.size(), fetching(5).english().size() * 13 / 10) << line;
}

TEST(Catalogues, SwitchingBackAndAnUnknownTagAreEnglish) {
  Back back;
  useLanguage("de");
  EXPECT_EQ(Words("Nothing is installed.").shown(), "Nichts ist installiert.");
  useLanguage("xx");
  EXPECT_EQ(currentLanguage(), "en");
  EXPECT_EQ(Words("Nothing is installed.").shown(), "Nothing is installed.");
  useLanguage("de");
  // A translation whose placeholders don't fit its sentence never loses the words.
  EXPECT_EQ(Words("{a} and {b}", {arg("a", 1)}).shown(), "{a} and {b}");
}

}  // namespace
}  // namespace tessaron
