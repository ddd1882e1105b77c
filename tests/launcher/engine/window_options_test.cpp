/*
 * Checks the window's small settings file and the path of the folder with the game's logs.
 * Settings go out through SaveWindowOptions and come back through LoadWindowOptions, and the test
 * also writes the file by hand to feed in text that saving would not produce. GameLogFolder takes
 * the system's name and a lookup for environment variables, so the paths of all three systems can
 * be checked on one machine.
 */
#include "launcher/engine/window_options.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

using testing::TempDir;

TEST(WindowOptions, SaveAndLoad) {
  TempDir dir;
  std::string folder = dir / "data";
  // The folder doesn't exist yet, so saving has to create it. Options at their defaults are left
  // out, which leaves an empty object.
  ASSERT_TRUE(SaveWindowOptions(folder, {}));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{}\n");
  ASSERT_TRUE(SaveWindowOptions(folder, {true, true}));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{\"verbose_log\":true,\"usage_data_off\":true}\n");
  auto o = LoadWindowOptions(folder);
  EXPECT_TRUE(o.VerboseLog);
  EXPECT_TRUE(o.UsageDataOff);

  // Names match in any case, and unknown ones are ignored.
  testing::writeText(folder + "/window-options.json", "{\"VERBOSE_LOG\": true, \"other\": 1}");
  EXPECT_TRUE(LoadWindowOptions(folder).VerboseLog);
  // Loading has no error to return: broken text or a missing folder gives the defaults.
  testing::writeText(folder + "/window-options.json", "not json");
  EXPECT_FALSE(LoadWindowOptions(folder).VerboseLog);
  EXPECT_FALSE(LoadWindowOptions(dir / "missing").UsageDataOff);

  WindowOptions limited;
  limited.DownloadLimit = 2097152;
  ASSERT_TRUE(SaveWindowOptions(folder, limited));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{\"download_limit\":2097152}\n");
  EXPECT_EQ(LoadWindowOptions(folder).DownloadLimit, 2097152);
  // A limit is brought into range when it is read: -5 becomes 0, 10 is raised to 1024, and a
  // missing one is 0.
  for (auto [text, want] : {std::pair{"{\"download_limit\": -5}", 0}, {"{\"download_limit\": 10}", 1024}, {"{\"verbose_log\":true}", 0}}) {
    testing::writeText(folder + "/window-options.json", text);
    EXPECT_EQ(LoadWindowOptions(folder).DownloadLimit, want) << text;
  }

  auto none = SaveWindowOptions("", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(*outerWords(none.error()), "The launcher has nowhere to save its settings.");
}

TEST(GameLogFolder, EachSystem) {
  // APPDATA ends in two backslashes in the first case and the result has a single one there, so
  // trailing separators are trimmed. On Linux, XDG_DATA_HOME wins over HOME.
  struct Case {
    std::string system;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"windows",
       {{"APPDATA", "C:\\Users\\p\\AppData\\Roaming\\\\"}},
       "C:\\Users\\p\\AppData\\Roaming\\Godot\\app_userdata\\Morvale\\logs"},
      {"windows", {{"APPDATA", ""}}, ""},
      {"windows", {}, ""},
      {"darwin", {{"HOME", "/Users/p"}}, "/Users/p/Library/Application Support/Godot/app_userdata/Morvale/logs"},
      {"darwin", {}, ""},
      {"linux", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/p"}}, "/x/data/godot/app_userdata/Morvale/logs"},
      {"linux", {{"HOME", "/home/p"}}, "/home/p/.local/share/godot/app_userdata/Morvale/logs"},
      {"linux", {}, ""},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(GameLogFolder(c.system, getenv, "Morvale"), c.want) << c.system;
  }
}

}  // namespace
}  // namespace tessaron::launcher
