/*
 * Checks that the window's settings survive a save and a load, and that a game's log folder is
 * worked out for each system. The settings test compares the exact text of window-options.json
 * after a save, then plants hand-written files to see how odd values are read. Defaults are left
 * out when saving, and a bad value never makes loading fail. The folder test passes in the
 * system's name and a lookup for the environment, so every system is checked on whatever machine
 * runs it.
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
  // Not created yet: the first save has to make it.
  std::string folder = dir / "data";
  ASSERT_TRUE(SaveWindowOptions(folder, {}));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{}\n");
  WindowOptions both;
  both.VerboseLog = both.UsageDataOff = true;
  ASSERT_TRUE(SaveWindowOptions(folder, both));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{\"verbose_log\":true,\"usage_data_off\":true}\n");
  auto o = LoadWindowOptions(folder);
  EXPECT_TRUE(o.VerboseLog);
  EXPECT_TRUE(o.UsageDataOff);

  // Key names are matched whatever their case, and an unknown key is ignored.
  testing::writeText(folder + "/window-options.json", "{\"VERBOSE_LOG\": true, \"other\": 1}");
  EXPECT_TRUE(LoadWindowOptions(folder).VerboseLog);
  // Broken JSON and a missing folder both read as the defaults, without an error.
  testing::writeText(folder + "/window-options.json", "not json");
  EXPECT_FALSE(LoadWindowOptions(folder).VerboseLog);
  EXPECT_FALSE(LoadWindowOptions(dir / "missing").UsageDataOff);

  WindowOptions limited;
  limited.DownloadLimit = 2097152;
  ASSERT_TRUE(SaveWindowOptions(folder, limited));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{\"download_limit\":2097152}\n");
  EXPECT_EQ(LoadWindowOptions(folder).DownloadLimit, 2097152);
  // A negative limit reads as 0, the same as none given, while 10 is raised to the smallest limit,
  // 1024.
  for (auto [text, want] : {std::pair{"{\"download_limit\": -5}", 0}, {"{\"download_limit\": 10}", 1024}, {"{\"verbose_log\":true}", 0}}) {
    testing::writeText(folder + "/window-options.json", text);
    EXPECT_EQ(LoadWindowOptions(folder).DownloadLimit, want) << text;
  }

  // The downloads' and updates' settings: written only when not the
  // default, read back, and a value out of range read as the nearest one
  // or the default.
  WindowOptions queue;
  queue.QueueMax = 2;
  queue.ResumeOff = queue.PlayPauseOff = queue.NotificationsOff = queue.StartWithComputer = true;
  queue.AutoUpdate = "closed";
  queue.UpdateFrom = "23:30";
  queue.UpdateUntil = "05:00";
  queue.ManualGames = {"puzzle"};
  ASSERT_TRUE(SaveWindowOptions(folder, queue));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"),
            "{\"queue_max\":2,\"resume_off\":true,\"auto_update\":\"closed\",\"update_from\":\"23:30\",\"update_until\":\"05:00\","
            "\"manual_games\":[\"puzzle\"],\"play_pause_off\":true,\"notifications_off\":true,\"start_with_computer\":true}\n");
  auto back = LoadWindowOptions(folder);
  EXPECT_EQ(back.QueueMax, 2);
  EXPECT_EQ(back.autoUpdate(), "closed");
  EXPECT_EQ(back.updateFrom(), "23:30");
  // The mode "closed" allows updates, but puzzle is listed as manual and is left out; morvale
  // isn't listed.
  EXPECT_FALSE(back.updatesByItself("puzzle"));
  EXPECT_TRUE(back.updatesByItself("morvale"));
  testing::writeText(folder + "/window-options.json",
                     "{\"queue_max\": 9, \"auto_update\": \"sometimes\", \"update_from\": \"24:00\", \"update_until\": \"7:5\", "
                     "\"manual_games\": [\"../x\", \"puzzle\"]}");
  // 9 comes down to the highest value, 3, and the unknown mode becomes "open". "24:00" is past the
  // last minute of the day and "7:5" lacks its leading zeros, so both times fall back to their
  // defaults. "../x" is dropped from the list without losing puzzle.
  auto odd = LoadWindowOptions(folder);
  EXPECT_EQ(odd.QueueMax, 3);
  EXPECT_EQ(odd.autoUpdate(), "open");
  EXPECT_EQ(odd.updateFrom(), "02:00");
  EXPECT_EQ(odd.updateUntil(), "06:00");
  EXPECT_EQ(odd.ManualGames, std::vector<std::string>{"puzzle"});
  // 0 is raised to 1, and "never" holds for every game, listed as manual or not.
  testing::writeText(folder + "/window-options.json", "{\"queue_max\": 0, \"auto_update\": \"never\"}");
  EXPECT_EQ(LoadWindowOptions(folder).QueueMax, 1);
  EXPECT_FALSE(LoadWindowOptions(folder).updatesByItself("morvale"));

  // The language and the page's size: written when chosen, and a value no
  // language tag or size step is read as none chosen.
  WindowOptions spoken;
  spoken.Language = "pt-BR";
  spoken.Zoom = 150;
  ASSERT_TRUE(SaveWindowOptions(folder, spoken));
  EXPECT_EQ(testing::readText(folder + "/window-options.json"), "{\"language\":\"pt-BR\",\"zoom\":150}\n");
  EXPECT_EQ(LoadWindowOptions(folder).Language, "pt-BR");
  EXPECT_EQ(LoadWindowOptions(folder).Zoom, 150);
  testing::writeText(folder + "/window-options.json", "{\"language\": \"../de\", \"zoom\": 400}");
  EXPECT_EQ(LoadWindowOptions(folder).Language, "");
  // Unlike queue_max, a zoom out of range is not moved to the nearest step: 400 gives the default,
  // 100.
  EXPECT_EQ(LoadWindowOptions(folder).Zoom, 100);

  auto none = SaveWindowOptions("", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(outerWords(none.error())->english(), "The launcher has nowhere to save its settings.");
}

TEST(GameLogFolder, EachSystem) {
  // The environment a case sees, and the folder expected from it. An empty result means no folder
  // can be named; an APPDATA set to nothing counts as unset. Closing backslashes are trimmed
  // before the rest is added, and on Linux XDG_DATA_HOME goes before HOME.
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
    // Reads the case's map alone, so the real environment of the machine can't change a result.
    // Returning nullopt keeps an unset variable apart from an empty one.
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
