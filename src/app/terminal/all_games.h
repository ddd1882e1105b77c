// `-all update` and `-all repair`: every installed game of the catalogue in
// turn, each in its turn of the download queue, one summary line each, and
// an exit code that says whether any failed. The run the system's scheduler
// starts (`-scheduled`) takes only the games that update by themselves,
// stops at a game's end once the update hours are over (the next run goes
// on) and tells the desktop what it did.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "common/scope.h"
#include "common/writer.h"
#include "launcher/engine/launcher.h"
#include "launcher/notify/notifier.h"
#include "launcher/queue/download_queue.h"

namespace tessaron::app {

struct AllGames {
  bool repair = false, force = false;
  bool scheduled = false;
  // No game is begun at or after this.
  std::optional<std::chrono::system_clock::time_point> until;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  launcher::Notifier* notifier = nullptr;  // scheduled: what ended is told to the desktop
};

int allGames(const Scope& scope, launcher::Launcher& base, launcher::DownloadQueue& queue, const AllGames& how, Writer& out, Writer& err);

}  // namespace tessaron::app
