// How long the player has played a game and when last: a small file in the
// game's folder of the data folder, written whole each time a game ends, and
// never sent anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/rfc3339.h"

namespace tessaron::launcher {

inline constexpr const char* kPlaytimeName = "playtime.json";

struct Playtime {
  std::int64_t Seconds = 0;
  std::string LastPlayed;  // RFC 3339, when the last session ended
  template <class F>
  void fields(F&& f) {
    f("seconds", Seconds);
    f("last_played", LastPlayed);
  }
};

// What is kept for the game whose folder is `root`; nothing when nothing is
// (or the file can't be read: it is only ever a nicety).
std::optional<Playtime> readPlaytime(const std::string& root);

// Adds one session: `ran` as measured on a clock that never jumps, ended at `end`.
Status addPlaytime(const std::string& root, std::chrono::milliseconds ran, SysTime end);

// Forgets what was kept.
void forgetPlaytime(const std::string& root);

// "14 h", "35 min", "less than a minute".
std::string playedWords(std::int64_t seconds);

}  // namespace tessaron::launcher
