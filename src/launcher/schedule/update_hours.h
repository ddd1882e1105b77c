// The hours in which games update with the window closed, and what a run
// the system's scheduler starts makes of them.
#pragma once

#include <chrono>
#include <string>

#include "launcher/engine/window_options.h"

namespace tessaron::launcher {

struct UpdateHours {
  int from = 2 * 60;   // minutes after midnight, the computer's own time
  int until = 6 * 60;  // before `from`: the hours go past midnight
  static UpdateHours of(const WindowOptions& o);
  // How long they last, in minutes (equal ends: the whole day).
  int length() const;
  bool contains(int minute) const;
  std::string words() const;  // "02:00–06:00"
};

// Minutes after the computer's own midnight.
int localMinute(std::chrono::system_clock::time_point t);

// When a scheduled run that starts at `start` takes no further game: the end
// of the hours it started in. A run that starts outside them (a night the
// computer was off, caught up when it starts) has as long as they last.
std::chrono::system_clock::time_point runEnd(const UpdateHours& hours, std::chrono::system_clock::time_point start);

// "HH:MM" of minutes after midnight.
std::string clockWords(int minute);

}  // namespace tessaron::launcher
