#include "window/page_assembly.h"

#include <gtest/gtest.h>

#include <map>

#include "launcher/release/keys.h"
#include "window/page_state.h"

namespace tessaron::window {
namespace {

using Files = std::map<std::string, std::string, std::less<>>;

// Each font body is a different single letter, so its base64 text (B gives Qg==, b gives Yg==)
// shows which file landed in which rule. The elements script repeats the logo placeholder and
// carries a mark placeholder inside a comment, to catch a replacement that reaches too far.
Files sampleFiles() {
  return {
      {"index.html",
       "<style>/*MORVALE-FONTS*//*MORVALE-STYLE*/</style><img src=\"/*MORVALE-MARK-1X*/\" "
       "srcset=\"/*MORVALE-MARK-1X*/ 1x, /*MORVALE-MARK-2X*/ 2x\"><script>/*MORVALE-SCRIPT*/</script>"},
      {"launcher.css", ":root{--ink:/*MORVALE-LOGO-INK*/0}.a{background:url(/*MORVALE-MARK-2X*/)}"},
      {"catalogues.js", "const CATALOGUES={};"},
      {"script/elements.js", "const logo=\"/*MORVALE-LOGO*/\";// /*MORVALE-MARK-1X*/ /*MORVALE-LOGO*/"},
      {"script/words.js", "const t=(id)=>id;"},
      {"script/memory.js", ""},
      {"script/library.js", ""},
      {"script/account.js", ""},
      {"script/settings.js", ""},
      {"script/dialogs.js", ""},
      {"script/doings.js", ""},
      {"script/title_bar.js", ""},
      {"script/start.js", "start();"},
      {"morvale-logo.svg", "<svg data-ink-left=\"0.0120\"></svg>"},
      {"fonts/BricolageGrotesque-latin.woff2", "B"},
      {"fonts/Outfit-latin.woff2", "O"},
      {"fonts/BricolageGrotesque-latin-ext.woff2", "b"},
      {"fonts/Outfit-latin-ext.woff2", "o"},
      {"fonts/NotoSansArabic-arabic.woff2", "A"},
  };
}

Result<std::string> assemble(const Files& files, const MarkRenderer& mark) {
  return buildPage(
      [&](std::string_view name) -> Result<std::string_view> {
        // The view points into the map's own string, so the files must outlive the buildPage call.
        // The page comes back as a string of its own.
        if (auto it = files.find(name); it != files.end()) return std::string_view(it->second);
        return failure(Error::make("no file " + std::string(name)));
      },
      mark);
}

// Size 40 gives the 1x picture and any other size the 2x one, so swapped sizes show up in the page
// as swapped data.
Result<std::string> fakeMark(int size) { return std::string(size == 40 ? "one" : "two"); }

TEST(PageAssembly, FillsEveryPlaceholderOnceAndLeavesTheScriptAlone) {
  auto page = assemble(sampleFiles(), fakeMark);
  ASSERT_TRUE(page) << page.error().text();
  const std::string one = "data:image/png;base64," + launcher::encodeBase64("one");
  const std::string two = "data:image/png;base64," + launcher::encodeBase64("two");
  // Each font a rule in order; a subset's rule names the characters it is for.
  const std::string fonts =
      "<style>"
      "@font-face { font-family: \"Morvale Display\"; src: url(data:font/woff2;base64,Qg==) format(\"woff2\"); "
      "font-weight: 200 800; font-style: normal; font-display: block; }\n"
      "@font-face { font-family: \"Morvale Display\"; src: url(data:font/woff2;base64,Yg==) format(\"woff2\"); "
      "font-weight: 200 800; font-style: normal; font-display: block; unicode-range: U+0100-02BA, ";
  // The expected text stops inside the latin-ext rule, after its first character range, so the
  // rest of that list can change without breaking this test.
  ASSERT_EQ(page->substr(0, fonts.size()), fonts);
  // The leading brace and newline belong to the rule before, so this match also proves that the
  // rules follow one another directly.
  const auto ui = page->find(
      "}\n@font-face { font-family: \"Morvale UI\"; src: url(data:font/woff2;base64,Tw==) format(\"woff2\"); "
      "font-weight: 100 900; font-style: normal; font-display: block; }\n");
  const auto arabic = page->find(
      "}\n@font-face { font-family: \"Morvale Arabic\"; src: url(data:font/woff2;base64,QQ==) format(\"woff2\"); "
      "font-weight: 100 900; font-style: normal; font-display: block; unicode-range: U+0600-06FF, ");
  ASSERT_NE(ui, std::string::npos);
  ASSERT_NE(arabic, std::string::npos);
  EXPECT_LT(ui, arabic);
  const auto style = page->find("}\n:root{--ink:0.0120}", arabic);
  ASSERT_NE(style, std::string::npos);
  // The +2 steps over the closing brace and newline of the last font rule. Everything before that
  // is copied from the page itself, so the comparison below really tests the stylesheet, the image
  // tag and the opening of the script.
  const std::string want = page->substr(0, style + 2) + ":root{--ink:0.0120}.a{background:url(" + two + ")}</style><img src=\"" + one +
                           "\" srcset=\"" + one + " 1x, " + two + " 2x\"><script>";
  ASSERT_EQ(page->substr(0, want.size()), want);
  // The script's files in one function, in their order, the catalogues
  // first; only the first logo placeholder is filled.
  const std::string script = page->substr(want.size());
  EXPECT_TRUE(script.starts_with("'use strict';\n(() => {\n")) << script;
  EXPECT_TRUE(script.ends_with("})();\n</script>")) << script;
  const auto catalogues = script.find("const CATALOGUES={};");
  // The match runs to the end of the line, so the mark placeholder and the second logo placeholder
  // must still stand there unfilled, although the same mark placeholder is filled in the HTML and
  // the stylesheet.
  const auto logo = script.find("const logo=\"data:image/svg+xml;base64," + launcher::encodeBase64("<svg data-ink-left=\"0.0120\"></svg>") +
                                "\";// /*MORVALE-MARK-1X*/ /*MORVALE-LOGO*/\n");
  const auto words = script.find("const t=(id)=>id;");
  const auto start = script.find("start();");
  ASSERT_NE(catalogues, std::string::npos);
  ASSERT_NE(logo, std::string::npos);
  EXPECT_LT(catalogues, logo);
  EXPECT_LT(logo, words);
  EXPECT_LT(words, start);
  // npos is the largest value, so a missing start would pass the comparison above. A missing words
  // line can't, because no position is greater than npos.
  EXPECT_NE(start, std::string::npos);
}

TEST(PageAssembly, FailuresStopTheAssembly) {
  struct Case {
    const char* what;
    std::function<void(Files&)> change;
    MarkRenderer mark;
    std::string error;
  } cases[] = {
      {"no script file", [](Files& f) { f.erase("script/dialogs.js"); }, fakeMark, "no file script/dialogs.js"},
      {"no catalogues", [](Files& f) { f.erase("catalogues.js"); }, fakeMark, "no file catalogues.js"},
      {"no font", [](Files& f) { f.erase("fonts/Outfit-latin.woff2"); }, fakeMark, "no file fonts/Outfit-latin.woff2"},
      {"no ink", [](Files& f) { f["morvale-logo.svg"] = "<svg data-ink-left=\"\"></svg>"; }, fakeMark, "the logo has no data-ink-left"},
      {"mark fails", [](Files&) {},
       [](int size) -> Result<std::string> {
         // Only the 2x size fails, so the error must come through even when the 1x picture was
         // drawn.
         if (size == 80) return failure(Error::make("appicon: broken"));
         return std::string("x");
       },
       "appicon: broken"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's missing file out of the next.
    Files files = sampleFiles();
    c.change(files);
    auto page = assemble(files, c.mark);
    ASSERT_FALSE(page) << c.what;
    EXPECT_EQ(page.error().text(), c.error) << c.what;
  }
}

TEST(PageAssembly, TheEmbeddedPageIsWholeAndBuiltOnce) {
  const auto& page = Page();
  ASSERT_TRUE(page) << page.error().text();
  // Comparing addresses shows that a second call hands back the same object, not an equal page
  // built again.
  EXPECT_EQ(&Page(), &page);
  // Script text keeps any mark placeholder and any second logo placeholder, so this also fails if
  // a real script file mentions one, even in a comment.
  for (const char* placeholder : {"/*MORVALE-FONTS*/", "/*MORVALE-STYLE*/", "/*MORVALE-MARK-1X*/", "/*MORVALE-MARK-2X*/",
                                  "/*MORVALE-SCRIPT*/", "/*MORVALE-LOGO*/", "/*MORVALE-LOGO-INK*/"})
    EXPECT_EQ(page->find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(page->find("font-family: \"Morvale Display\"; src: url(data:font/woff2;base64,d09GMg"), std::string::npos);
  EXPECT_NE(page->find("data:image/svg+xml;base64,"), std::string::npos);
}

// The state the window writes into the page goes in its one place, once, and
// a name that holds "</script>" can't end the script it sits in.
TEST(PageAssembly, TheFirstStateIsWrittenIntoItsPlaceOnly) {
  const auto& page = Page();
  ASSERT_TRUE(page) << page.error().text();
  PageState s;
  s.build = 9;
  Card c;
  c.id = "morvale";
  c.name = "Morvale</script><script>alert(1)</script>";
  s.games.push_back(c);
  std::string state = encode(s);
  std::string with = withFirstState(*page, state);
  const std::string open = R"(<script id="first-state" type="application/json">)";
  auto at = with.find(open);
  ASSERT_NE(at, std::string::npos);
  // The 9 is the length of the closing script tag. The state must stand there exactly as encode
  // returned it, so the escaping of the name has to happen in encode.
  EXPECT_EQ(with.compare(at + open.size(), state.size() + 9, state + "</script>"), 0);
  // The state takes the place of four characters, and nothing else in the page grows or shrinks.
  EXPECT_EQ(with.size(), page->size() - 4 + state.size());
  EXPECT_EQ(with.find("</script><script>alert"), std::string::npos);
  EXPECT_EQ(withFirstState(with, state), with) << "written once: the place is taken";
  // A page without the place for the state comes back unchanged.
  EXPECT_EQ(withFirstState("<html></html>", state), "<html></html>");
}

}  // namespace
}  // namespace tessaron::window
