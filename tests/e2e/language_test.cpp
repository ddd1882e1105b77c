// The language the program speaks: the flag, the window's setting, the
// system's, English under the C locale, and the log kept in English.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/version_fixture.h"

namespace tessaron {
namespace {

using testing::runProgram;
using testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;

// The environment with no language of its own, and then `set`.
Env languageEnv(const std::string& home, const Env& set) {
  // Locale variables inherited from the machine running the tests would otherwise decide the
  // outcome: LC_ALL outranks LC_MESSAGES, which outranks LANG, and LANGUAGE can override the
  // language they name. Each is therefore listed here with no value, which is not the same as an
  // empty string.
  Env env = {{"HOME", home},
             {"XDG_DATA_HOME", std::nullopt},
             {"MORVALE_LAUNCHER_ROOT", std::nullopt},
             {"LANGUAGE", std::nullopt},
             {"LC_ALL", std::nullopt},
             {"LC_MESSAGES", std::nullopt},
             {"LANG", std::nullopt}};
  // Applied last and by assignment, so a variable given in `set` replaces the valueless entry
  // above. An insert would leave the existing entry as it was.
  for (const auto& [k, v] : set) env[k] = v;
  return env;
}

// Each case asks for the status of a data folder with no game in it and tells the language from
// the one line saying that nothing is installed.
TEST(Language, FlagOverSettingOverSystemAndTheCLocaleIsEnglish) {
  TempDir dir;
  std::string root = dir / "data";
  std::filesystem::create_directories(root);
  struct Case {
    const char* what;
    Env env;
    const char* setting;  // the window's language setting; null: no settings file
    std::vector<std::string> flags;
    const char* want;
  };
  // Where two sources speak, they name different languages, so the wanted line shows which one
  // won. With LANGUAGE "fr:pl" the launcher has no French and takes the next entry, Polish.
  // LC_ALL=C makes it ignore LANGUAGE=de altogether, yet -lang de still counts under it.
  const Case cases[] = {
      {"nothing asked", {}, nullptr, {}, "Nothing is installed."},
      {"LANG", {{"LANG", "de_DE.UTF-8"}}, nullptr, {}, "Nichts ist installiert."},
      {"LANGUAGE's first we speak", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "fr:pl"}}, nullptr, {}, "Nic nie jest zainstalowane."},
      {"LC_ALL=C is English whatever LANGUAGE says",
       {{"LC_ALL", "C"}, {"LANGUAGE", "de"}, {"LANG", "pl_PL.UTF-8"}},
       nullptr,
       {},
       "Nothing is installed."},
      {"the window's setting over the system", {{"LANG", "de_DE.UTF-8"}}, "ar", {}, "لا شيء مثبّت."},
      {"an empty setting is the system's", {{"LANG", "de_DE.UTF-8"}}, "", {}, "Nichts ist installiert."},
      {"the flag over both", {{"LANG", "de_DE.UTF-8"}}, "ar", {"-lang", "pl"}, "Nic nie jest zainstalowane."},
      {"the flag under the C locale", {{"LC_ALL", "C"}}, nullptr, {"-lang", "de"}, "Nichts ist installiert."},
      {"-lang en over a German system", {{"LANG", "de_DE.UTF-8"}}, nullptr, {"-lang", "en"}, "Nothing is installed."},
  };
  for (const Case& c : cases) {
    // The cases share one data folder, so a setting left by an earlier case must not reach the
    // next. Removing a file that isn't there is no error.
    std::filesystem::remove(root + "/window-options.json");
    // Null and "" are different cases: null leaves no settings file at all, while "" writes
    // {"language":""}, which has to fall through to the system's language.
    if (c.setting) testing::writeText(root + "/window-options.json", std::string(R"({"language":")") + c.setting + "\"}");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-root", root, "status"});
    auto r = runProgram(LAUNCHER_PATH, args, languageEnv(dir / "home", c.env));
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    // The line breaks on both sides make this match a whole line, and one that isn't the first of
    // the output.
    EXPECT_NE(r.out.find(std::string("\n") + c.want + "\n"), std::string::npos) << c.what << ": " << r.out;
  }
}

// With -lang refused there is no chosen language to answer in, so the system's is used, here
// English from C.UTF-8. The data folder is only named, not created, so finding it afterwards would
// mean that the launcher had made it.
TEST(Language, AnUnknownLanguageIsRefusedInTheSystemsLanguage) {
  TempDir dir;
  auto r = runProgram(LAUNCHER_PATH, {"-lang", "xx", "-root", dir / "data", "status"}, languageEnv(dir / "home", {{"LANG", "C.UTF-8"}}));
  EXPECT_EQ(r.code, 2);
  // Compared whole: unlike an unknown flag, an unknown language is not followed by the usage text.
  EXPECT_EQ(r.err, "The launcher doesn't speak \"xx\": choose en, de, pl or ar with -lang.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "a refused flag makes nothing";
}

// The help and the flags' refusals in the language asked for: -lang counts
// wherever it stands among the flags, even after the word refused; flag
// names and command words stay as they are typed.
TEST(Language, TheHelpAndTheFlagsRefusalsSpeakTheLanguageAskedFor) {
  TempDir dir;
  struct Case {
    const char* what;
    Env env;
    std::vector<std::string> args;
    int code;
    // One prefix for each line, in order; the real line may go on after it.
    std::vector<std::string> starts;  // the first lines
    const char* within;               // and somewhere after them
  };
  // A refused flag gives code 2 and a request for help gives 0. The refusal comes first and the
  // usage after it, and `within` picks a piece of the flag list further down, so that a translated
  // heading over an untranslated list would fail.
  const Case cases[] = {
      {"German help",
       {{"LANG", "de_DE.UTF-8"}},
       {"-h"},
       0,
       {"Aufruf: tessaron-launcher [Flags] [run|update|repair|verify|status|games|uninstall|move|adopt|signin|buy|subscribe|signout|"
        "notices|version] [Argumente für das Spiel]; run WÖRTER... gibt jedes Wort an das Spiel weiter"},
       "\n  -game Text\n    \tdas Spiel aus dem Katalog, um das es geht, nach seiner ID (Standard \"morvale\")\n"},
      {"Arabic help asked for after -h",
       {{"LC_ALL", "C"}},
       {"-h", "-lang", "ar"},
       0,
       {"الاستخدام: tessaron-launcher [خيارات]"},
       "\n  -stable-after مدة\n    \tالمدة التي يجب أن يعمل فيها إصدار جديد ليُعدّ جيداً (الافتراضي 20s)\n"},
      {"an unknown flag in Arabic, -lang after it",
       {{"LANG", "de_DE.UTF-8"}},
       {"-nope", "-lang", "ar", "status"},
       2,
       {"خيار غير معروف: -nope", "الاستخدام: tessaron-launcher"},
       "\n  -no-update\n    \trun: تشغيل الإصدار المثبّت دون البحث عن تحديث\n"},
      {"a bad duration in German",
       {{"LANG", "de_DE.UTF-8"}},
       {"-stable-after", "soon", "status"},
       2,
       {"ungültiger Wert \"soon\" für das Flag -stable-after: nicht lesbar", "Aufruf: tessaron-launcher [Flags]"},
       "\n  -limit-rate Rate\n"},
      {"a bad switch in Polish",
       {{"LANGUAGE", "pl"}, {"LANG", "pl_PL.UTF-8"}},
       {"-no-update=maybe"},
       2,
       {"nieprawidłowa wartość logiczna \"maybe\" dla -no-update: nie da się jej odczytać (true lub false)"},
       "\n  -poll czas\n"},
      {"English under the C locale",
       {{"LC_ALL", "C"}, {"LANGUAGE", "de"}},
       {"-root"},
       2,
       {"flag needs an argument: -root", "usage:"},
       "\n  -game string\n"},
  };
  for (const Case& c : cases) {
    auto r = runProgram(LAUNCHER_PATH, c.args, languageEnv(dir / "home", c.env));
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    // The help goes to the standard error even when it was asked for with -h and the code is 0.
    EXPECT_EQ(r.out, "") << c.what;
    std::string want;
    for (const auto& l : c.starts) want += l;
    std::string got;
    // Takes from each line as many bytes as its expected prefix has, then moves past the line
    // break. For "usage:" that is the first 6 bytes of the second line. The smaller of the two
    // ends keeps a line shorter than its prefix from borrowing text from the next one. Sizes count
    // bytes, which suits the Arabic prefixes too, as both sides are UTF-8.
    for (std::size_t at = 0, i = 0; i < c.starts.size(); ++i) {
      auto nl = r.err.find('\n', at);
      got += r.err.substr(at, std::min(nl, at + c.starts[i].size()) - at);
      at = nl + 1;
    }
    EXPECT_EQ(got, want) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.within), std::string::npos) << c.what << ": " << r.err;
  }
}

// Started with nowhere to write (as from the desktop), the launcher writes
// its lines to the log, which support reads: in English, whatever the
// player's language. On a terminal the same lines speak the player's.
TEST(Language, TheLogStaysEnglishWhileTheTerminalSpeaksGerman) {
  TempDir dir;
  std::string root = dir / "data";
  std::filesystem::create_directories(root);
  Env env = languageEnv(dir / "home", {{"LANG", "de_DE.UTF-8"}, {"MORVALE_LAUNCHER_ROOT", root}});
  // Here the standard error has a reader, so the refusal comes out in German.
  auto terminal = runProgram(LAUNCHER_PATH, {"-root", root, "verify"}, env);
  EXPECT_EQ(terminal.code, 1);
  EXPECT_EQ(terminal.err, "Morvale ist nicht installiert, es gibt also nichts zu prüfen.\n");

  // Both outputs must go to the null device, as the log takes over only when both are lost. LANG
  // stays German while the variables that could outrank it are unset, so English in the log can't
  // come from the environment.
  std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 MORVALE_LAUNCHER_ROOT='" +
                     root + "' '" + LAUNCHER_PATH + "' -root '" + root + "' verify >/dev/null 2>&1";
  // std::system returns a wait status, not the exit code: code 1 arrives as 256 on Linux. Hence
  // only a test for non-zero.
  EXPECT_NE(std::system(line.c_str()), 0);
  std::string log = testing::readText(root + "/launcher.log");
  EXPECT_NE(log.find("Morvale is not installed, so there is nothing to check.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("nichts zu prüfen"), std::string::npos) << log;
}

// The game gets the system's language, not the one the launcher chose.
TEST(Language, TheGameStartsWithTheSystemsLanguageNotTheLaunchersChoice) {
  TempDir dir;
  std::string root = dir / "data";
  // The version and the state are laid down by hand, so `-no-update run` has a game to start
  // without a release host.
  launcher::State s;
  s.Current = testing::layVersion(root, "r000001", "1.0", 1, "exit=0", true);
  s.HighestSequence = 1;
  testing::writeState(root, s);
  struct Case {
    Env env;
    const char* starting;  // the launcher's line
    const char* game;      // the game's LANGUAGE, or null for none
  };
  // The launcher itself speaks German in both cases through -lang de. If that choice leaked into
  // the game's environment, the first case would find a LANGUAGE where none was set, and the
  // second would find something other than "fr:pl".
  const Case cases[] = {
      {{{"LANG", "pl_PL.UTF-8"}}, "Morvale 1.0 wird gestartet.\n", nullptr},
      {{{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "fr:pl"}}, "Morvale 1.0 wird gestartet.\n", "LANGUAGE=fr:pl\n"},
  };
  for (const Case& c : cases) {
    // Both cases start the same installed version, so the record of the earlier run is removed
    // before it can be taken for this one's.
    std::filesystem::remove(root + "/versions/r000001/ran.txt");
    auto r = runProgram(LAUNCHER_PATH, {"-lang", "de", "-root", root, "-no-update", "run"}, languageEnv(dir / "home", c.env));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.starting)) << r.out;
    std::string ran = testing::ranLog(root, "r000001");
    if (c.game)
      EXPECT_NE(ran.find(c.game), std::string::npos) << ran;
    else
      EXPECT_EQ(ran.find("LANGUAGE="), std::string::npos) << ran;
  }
}

}  // namespace
}  // namespace tessaron
