/*
 * Puts a command's download into the shared queue, waits until its turn comes, runs the work and
 * takes the entry out again. While it waits, it prints which game is ahead and who queued it.
 */
#include "app/terminal/queue_turn.h"

#include <fmt/format.h>

#include "common/cleanup.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"

namespace tessaron::app {

Words queuedBy(const std::string& by) {
  if (by == "window") return say("in the launcher's window");
  if (by == "schedule") return say("for the scheduled updates");
  return say("for another command");
}

Status inTurn(const Scope& scope, launcher::DownloadQueue& queue, const std::string& root, const launcher::QueueItem& item,
              const NameOf& nameOf, Writer& out, const std::function<void()>& work) {
  auto added = queue.add(item);
  if (!added) return failure(added.error());
  if (!*added) {
    Words by = say("another launcher");
    // The record is read only to word the refusal; if it can't be read or the entry has gone
    // meanwhile, "another launcher" stands.
    if (auto record = queue.read())
      if (const auto* there = record->find(item.Game)) by = queuedBy(there->By);
    std::string name = nameOf(item.Game);
    return failure(Error::said(sayf("{} is in the download queue already ({}): it goes on there.", name, by),
                               withDetail(launcher::ErrGameBusy, fmt::format("{} is queued {}", item.Game, by.english()))));
  }
  // Set up only after add succeeded, so a refused command never removes someone else's entry. It
  // runs on every way out from here, a failed wait included.
  Cleanup leave{[&] { (void)queue.remove(item.Game); }};
  auto turn = queue.waitTurn(
      scope, item.Game, [&root] { return launcher::LoadWindowOptions(root).QueueMax; },
      [&](const launcher::QueueItem& ahead) {
        out.say(ahead.Running ? sayf("Waiting for the download queue: {} is downloading {}.", nameOf(ahead.Game), queuedBy(ahead.By))
                              : sayf("Waiting for the download queue: {} is queued before it {}.", nameOf(ahead.Game), queuedBy(ahead.By)));
      });
  if (!turn) return failure(turn.error());
  work();
  return {};
}

}  // namespace tessaron::app
