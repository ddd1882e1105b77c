/*
 * Checks where the launcher keeps its data and how it finds its own program. Both functions take
 * their view of the system as arguments, so each case supplies its own environment, home folder or
 * system answer, and the rows for all three systems run on one machine.
 */
#include "app/data_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaron::app {
namespace {

TEST(RootFor, EachSystem) {
  struct Case {
    std::string system;
    std::map<std::string, std::string> env;
    bool staging;
    std::string want;  // "error: ..." for an error
  } cases[] = {
      {"windows", {{"LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local"}}, false, "C:\\Users\\p\\AppData\\Local\\Tessaron Launcher"},
      {"windows", {{"LOCALAPPDATA", "c:\\Local\\\\"}}, true, "c:\\Local\\Tessaron Launcher Staging"},
      {"windows", {{"LOCALAPPDATA", "\\\\server\\share\\"}}, false, "\\\\server\\share\\Tessaron Launcher"},
      {"windows", {{"LOCALAPPDATA", "C:"}}, false, "error: the user's local application data folder (LOCALAPPDATA) is not set"},
      {"windows", {{"LOCALAPPDATA", "Users\\p"}}, false, "error: the user's local application data folder (LOCALAPPDATA) is not set"},
      {"windows", {{"LOCALAPPDATA", "\\\\"}}, false, "error: the user's local application data folder (LOCALAPPDATA) is not set"},
      {"windows", {}, false, "error: the user's local application data folder (LOCALAPPDATA) is not set"},
      {"darwin", {}, false, "/home/p/Library/Application Support/Tessaron Launcher"},
      {"linux", {{"XDG_DATA_HOME", "/data"}}, false, "/data/tessaron-launcher"},
      {"linux", {{"XDG_DATA_HOME", "relative/data"}}, true, "/home/p/.local/share/tessaron-launcher-staging"},
      {"linux", {}, false, "/home/p/.local/share/tessaron-launcher"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto r = rootFor(
        c.system, getenv, [] { return Result<std::string>("/home/p"); }, c.staging);
    // Folding an error into the text lets one comparison cover both outcomes.
    EXPECT_EQ(r ? *r : "error: " + r.error().text(), c.want) << c.system;
  }
  // With no variable set, Linux needs the home folder, and its error must come through unchanged.
  auto noHome = rootFor(
      "linux", [](const std::string&) { return std::nullopt; },
      [] { return Result<std::string>(failure(Error::make("$HOME is not defined"))); }, false);
  ASSERT_FALSE(noHome);
  EXPECT_EQ(noHome.error().text(), "$HOME is not defined");
}

TEST(ResolveSelf, SystemAnswerThenAbsoluteArgument) {
  // Compares two calls, as the result may depend on where the test program lies.
  EXPECT_EQ(resolveSelf([] { return std::string("/proc/self/exe"); }, {}), resolveSelf([] { return std::string(""); }, {"/proc/self/exe"}));
  EXPECT_EQ(resolveSelf([] { return std::string(""); }, {"relative/x"}), "");
  // The system's answer is kept even when no such file exists.
  EXPECT_EQ(resolveSelf([] { return std::string("/no/such/file"); }, {}), "/no/such/file");
}

}  // namespace
}  // namespace tessaron::app
