/*
 * Builds the launcher's page by reading its parts through a PageReader and writing them into
 * placeholders in index.html. Style sheet and script are first completed on their own with what
 * the logo gives, then put into the page along with the fonts and the mark. The first part that
 * can't be read or rendered ends the assembly with its error, so a page with a part left out for
 * that reason is never returned. Page() does this once per process; withFirstState() then works on
 * a copy of the result for each window state given to it.
 */
#include "window/page_assembly.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <regex>

#include "appicon/mark.h"
#include "common/text.h"
#include "launcher/release/keys.h"
#include "window/page_files.h"

namespace tessaron::window {

// The bound has to match the declaration in the header. With fewer names than 11, the rest would
// be empty views, and script() would ask the reader for a file with no name.
const std::string_view pageScriptFiles[11] = {
    // Made at build from the catalogues under po/page.
    "catalogues.js",      "script/elements.js", "script/words.js",  "script/memory.js",    "script/library.js", "script/account.js",
    "script/settings.js", "script/dialogs.js",  "script/doings.js", "script/title_bar.js", "script/start.js",
};

namespace {

struct PageFont {
  std::string_view family, file, weights;
  std::string_view range;  // the characters it is for; empty: all it has
};

// Latin Extended (Polish, Czech, ...) and Arabic as their fonts' own subsets
// name them; the Arabic face stands behind both families in the style sheet.
constexpr std::string_view kLatinExt =
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, "
    "U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF";
constexpr std::string_view kArabic =
    "U+0600-06FF, U+0750-077F, U+0870-088E, U+0890-0891, U+0897-08E1, U+08E3-08FF, U+200C-200E, U+2010-2011, U+204F, U+2E41, "
    "U+FB50-FDFF, U+FE70-FE74, U+FE76-FEFC";

constexpr PageFont pageFonts[] = {
    {"Morvale Display", "fonts/BricolageGrotesque-latin.woff2", "200 800", ""},
    {"Morvale Display", "fonts/BricolageGrotesque-latin-ext.woff2", "200 800", kLatinExt},
    {"Morvale UI", "fonts/Outfit-latin.woff2", "100 900", ""},
    {"Morvale UI", "fonts/Outfit-latin-ext.woff2", "100 900", kLatinExt},
    {"Morvale Arabic", "fonts/NotoSansArabic-arabic.woff2", "100 900", kArabic},
};

const Error ErrNoInk = Error::make("the logo has no data-ink-left");

// A placeholder that isn't found leaves the text as it was, without an error, so a renamed one
// shows only in the finished page.
void replaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), with);
}

// The search goes on after the inserted text, so a replacement that holds the placeholder itself
// can't make this loop forever.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view with) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + with.size()))
    text.replace(at, placeholder.size(), with);
}

Result<std::string> fontRules(const PageReader& read) {
  std::string rules;
  for (const PageFont& f : pageFonts) {
    auto bytes = read(f.file);
    if (!bytes) return failure(bytes.error());
    // Doubled braces are fmt's way of writing a single one. A face with an empty range gets no
    // unicode-range at all, which in CSS makes it apply to every character.
    rules += fmt::format(
        "@font-face {{ font-family: {}; src: url(data:font/woff2;base64,{}) format(\"woff2\"); font-weight: {}; "
        "font-style: normal; font-display: block; {}}}\n",
        quote(f.family), launcher::encodeBase64(*bytes), f.weights, f.range.empty() ? "" : fmt::format("unicode-range: {}; ", f.range));
  }
  return rules;
}

// The script's files in one function's body, so that what one file declares
// the others see and nothing leaks into the page's global scope.
Result<std::string> script(const PageReader& read) {
  // The directive stands before the function, at the head of the whole script, so strict mode
  // covers each joined file.
  std::string joined = "'use strict';\n(() => {\n";
  for (std::string_view name : pageScriptFiles) {
    auto part = read(name);
    if (!part) return failure(part.error());
    joined += fmt::format("// ---- {} ----\n", name);
    joined += *part;
    // Without this newline, a last file ending in a // comment would swallow the closing "})();".
    if (!joined.ends_with('\n')) joined += '\n';
  }
  joined += "})();\n";
  return joined;
}

Result<std::string> markAddress(const MarkRenderer& mark, int size) {
  auto png = mark(size);
  if (!png) return failure(png.error());
  return "data:image/png;base64," + launcher::encodeBase64(*png);
}

}  // namespace

Result<std::string> buildPage(const PageReader& read, const MarkRenderer& mark) {
  auto html = read("index.html");
  if (!html) return failure(html.error());
  auto css = read("launcher.css");
  if (!css) return failure(css.error());
  auto js = script(read);
  if (!js) return failure(js.error());
  auto fonts = fontRules(read);
  if (!fonts) return failure(fonts.error());

  auto logo = read("morvale-logo.svg");
  if (!logo) return failure(logo.error());
  static const std::regex inkLeft(R"re(data-ink-left="([0-9.]+)")re");
  std::match_results<std::string_view::const_iterator> ink;
  // The match holds iterators into the logo's bytes, not a copy, so those bytes must stay in place
  // until ink.str(1) is read below.
  if (!std::regex_search(logo->begin(), logo->end(), ink, inkLeft)) return failure(ErrNoInk);

  auto mark1x = markAddress(mark, 40);
  if (!mark1x) return failure(mark1x.error());
  auto mark2x = markAddress(mark, 80);
  if (!mark2x) return failure(mark2x.error());

  std::string style(*css);
  // The 0 belongs to the placeholder: it keeps the style sheet valid by itself, and an ink value
  // of 3.5 must replace it, not become 3.50.
  replaceFirst(style, "/*MORVALE-LOGO-INK*/0", ink.str(1));
  // From here on this name hides the function script(), which therefore has to be called earlier.
  std::string script(*js);
  replaceFirst(script, "/*MORVALE-LOGO*/", "data:image/svg+xml;base64," + launcher::encodeBase64(*logo));

  std::string page(*html);
  replaceFirst(page, "/*MORVALE-FONTS*/", *fonts);
  replaceFirst(page, "/*MORVALE-STYLE*/", style);
  // The marks are filled in after the style sheet and before the script, so their placeholders
  // work in index.html and launcher.css but not in the script's files. Base64 has no asterisk, so
  // inserted images and fonts can't form a placeholder.
  replaceAll(page, "/*MORVALE-MARK-1X*/", *mark1x);
  replaceAll(page, "/*MORVALE-MARK-2X*/", *mark2x);
  replaceFirst(page, "/*MORVALE-SCRIPT*/", script);
  return page;
}

std::string withFirstState(std::string page, std::string_view state) {
  static constexpr std::string_view kOpen = R"(<script id="first-state" type="application/json">)";
  static constexpr std::string_view kEmpty = "null</script>";
  auto at = page.find(kOpen);
  // Only a page whose first state is still "null" is changed; with another state in place, or no
  // such element, it comes back as given.
  if (at == std::string::npos || page.compare(at + kOpen.size(), kEmpty.size(), kEmpty) != 0) return page;
  // Replaces just the word: 13 characters of kEmpty less the 9 of the closing tag leave the 4 of
  // "null".
  page.replace(at + kOpen.size(), kEmpty.size() - std::string_view("</script>").size(), state);
  return page;
}

const Result<std::string>& Page() {
  static std::once_flag once;
  static std::optional<Result<std::string>> page;
  // Callers arriving during the first build wait for it, so the optional is filled by the time it
  // is dereferenced. A returned error counts as done and isn't tried again.
  std::call_once(once, [] {
    page = buildPage(
        [](std::string_view name) -> Result<std::string_view> {
          if (auto bytes = pageFile(name)) return *bytes;
          return failure(Error::make(fmt::format("open page/{}: file does not exist", name)));
        },
        appicon::MarkPNG);
  });
  return *page;
}

}  // namespace tessaron::window
