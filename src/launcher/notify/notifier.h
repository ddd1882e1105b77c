// Telling the desktop that work ended where the player isn't watching: an
// install, update, repair or move finished or failed while the window was
// not in front, or in a run the system's scheduler started. The notice goes
// through the desktop's own service (what sends it is given, so the engine
// never links a desktop library); a service that isn't there costs a line
// in the log, nothing more.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::launcher {

// What ended.
struct Finished {
  std::string game, name;             // the game's id and its name
  std::string action;                 // "install", "update", "repair" or "move"
  std::string version;                // the version installed now, when known
  std::string folder;                 // a move: where the game is now
  std::optional<std::string> failed;  // a failure: the words the game's card shows
};

// A notice as the desktop shows it; `game` is what a click opens.
struct Notice {
  std::string title, body, game;
};

Notice noticeFor(const Finished& f);

class Notifier {
 public:
  using Send = std::function<Status(const Notice&)>;
  Notifier(Send send, std::function<void(const std::string&)> log);

  void setOn(bool on);
  bool on() const;
  // Tells the desktop, unless the player turned notices off or watches the work.
  void finished(const Finished& f, bool watched);

 private:
  Send send_;
  std::function<void(const std::string&)> log_;
  mutable std::mutex mu_;
  bool on_ = true;
  bool saidMissing_ = false;  // the log says once that the service isn't there
};

}  // namespace tessaron::launcher
