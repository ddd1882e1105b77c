// Starting the launcher with the computer (off unless the player turns it
// on): an XDG autostart entry on Linux, the user's Run key on Windows. It
// starts the window minimised (`-minimized`), so the queue and the
// automatic updates go on from the start while the window waits in the
// taskbar: Linux desktops don't all have a tray to keep a windowless
// launcher where the player can see and stop it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

class StartWithComputer {
 public:
  virtual ~StartWithComputer() = default;
  // Makes the entry that starts `program` with `args`, or removes the one
  // the launcher made (never one the player made).
  virtual Status set(bool on, const std::string& program, const std::vector<std::string>& args) = 0;
  virtual bool on() = 0;
  virtual std::string where() = 0;
};

// This system's: the entry in `configHome`/autostart/ (empty:
// $XDG_CONFIG_HOME, else ~/.config) on Linux, the Run key on Windows.
std::unique_ptr<StartWithComputer> startWithComputer(const std::string& configHome = "");

// The autostart entry's text.
std::string autostartEntry(const std::string& program, const std::vector<std::string>& args);
// A word of a desktop entry's Exec, quoted and escaped as the entry format reads it.
std::string desktopExecWord(std::string_view word);

}  // namespace tessaron::launcher
