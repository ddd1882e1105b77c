// How long the player has played a game and when last: a small file in the
// game's folder of the data folder, never sent anywhere. A session adds its
// time at least once a minute while the game runs, so a launcher that dies
// (a crash, a logout, a power cut) loses at most that minute; the stretches
// counted last are kept, so two copies of a game running at once count the
// time they share once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/rfc3339.h"

namespace tessaron::launcher {

inline constexpr const char* kPlaytimeName = "playtime.json";

// How often a running session adds its time.
inline constexpr auto kPlaytimeCheckpoint = std::chrono::seconds(60);

struct Playtime {
  std::int64_t Seconds = 0;
  std::string LastPlayed;  // RFC 3339, when the last session ended (or last added its time)
  // What the seconds leave out, and the stretches of the system's steady
  // clock (milliseconds, this start of the computer) counted last.
  std::int64_t Millis = 0;
  std::string Boot;
  std::vector<std::vector<std::int64_t>> Counted;
  template <class F>
  void fields(F&& f) {
    f("seconds", Seconds);
    f("last_played", LastPlayed);
    f("millis", Millis);
    f("boot", Boot);
    f("counted", Counted);
  }
};

// What is kept for the game whose folder is `root`; nothing when nothing is
// (or the file can't be read: it is only ever a nicety).
std::optional<Playtime> readPlaytime(const std::string& root);

// Adds the stretch [from, to) of the system's steady clock (milliseconds),
// less what other sessions counted of it already, ended at `end` on the wall
// clock. A kept file that can't be read is set aside as
// "playtime.json.damaged" first, and `aside` is told so.
Status addPlaytime(const std::string& root, std::int64_t from, std::int64_t to, SysTime end,
                   const std::function<void(const std::string&)>& aside = {});

// Adds a session of `ran` that ended just now.
Status addPlaytime(const std::string& root, std::chrono::milliseconds ran, SysTime end);

// The system's steady clock in milliseconds, as addPlaytime counts it.
std::int64_t steadyMillis();

// Forgets what was kept.
void forgetPlaytime(const std::string& root);

// "14 h", "35 min", "less than a minute".
Words playedWords(std::int64_t seconds);

}  // namespace tessaron::launcher
