// The downloads' and updates' settings: how many download at once, whether
// a closed window's work goes on, when games update by themselves (the
// system's scheduler for the hours with the window closed), pausing while
// a game plays, the desktop's notices and starting with the computer.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "window/bridge.h"

namespace tessaron::window {

// Each setter checks what the page sent, hands saveOptions a small change to the options and
// returns its Answer; a refusal carries words for the player. Where the system is involved, the
// scheduler or the autostart entry is changed first, so the saved setting follows what the system
// took. Changes that can free or hold a turn then go on to pump, pauseForPlay or
// queueFoundUpdates. These lock mu themselves, so mu is held here only in short blocks that end
// before such calls. Scheduled runs and the start with the computer share one base command line.
std::vector<std::string> Bridge::startFlags() const {
  std::vector<std::string> flags;
  // Callers append to these flags: SetStartWithComputer adds its own -minimized, and a "--" left
  // in would by convention end the flags before theirs.
  for (const auto& f : o.ProgramFlags)
    if (f != "-minimized" && f != "--minimized" && f != "--") flags.push_back(f);
  bool rooted = std::any_of(flags.begin(), flags.end(), [](const std::string& f) {
    return f == "-root" || f == "--root" || f.starts_with("-root=") || f.starts_with("--root=");
  });
  if (!rooted) {
    flags.push_back("-root");
    flags.push_back(o.Launcher.Root);
  }
  return flags;
}

launcher::ScheduledRun Bridge::scheduledRun() const {
  launcher::ScheduledRun run;
  run.program = o.Program;
  run.args = startFlags();
  // These follow the base flags: with no program flags the arguments are -root, the root folder,
  // -all, -scheduled, update.
  for (const char* w : {"-all", "-scheduled", "update"}) run.args.push_back(w);
  run.hours = launcher::UpdateHours::of(options);
  return run;
}

Answer Bridge::QueueFront(const std::string& id) {
  {
    std::lock_guard g(mu);
    // pump takes a game out of waiting when its turn starts, so one already downloading is refused
    // here too.
    if (!waiting.contains(id)) return Answer::Refused(tr("Only a game waiting in the download queue can go to its front."));
  }
  if (auto r = queue->toFront(id); !r) {
    logf("The download queue: {}", r.error().text());
    return Answer::Refused(tr("The launcher couldn't change the queue's order."));
  }
  readQueue();
  pushState();
  pump();
  return Answer::Started();
}

Answer Bridge::SetQueueMax(const std::string& atOnce) {
  auto n = parseUint64(atOnce);
  // The range is checked on the unsigned value, before the cast to int below.
  if (!n || *n < 1 || *n > static_cast<std::uint64_t>(launcher::kQueueMaxTurns))
    return Answer::Refused(tr("Downloads at once: choose 1, 2 or 3."));
  Answer a = saveOptions([n = static_cast<int>(*n)](launcher::WindowOptions& w) { w.QueueMax = n; }, nullptr);
  // Going from 1 to 2 can start a waiting game now, as pump passes the limit to tryTurn.
  pump();
  return a;
}

Answer Bridge::SetResume(bool on) {
  // resumeLeftOver reads this once per run, so a later change counts from the next start.
  return saveOptions([on](launcher::WindowOptions& w) { w.ResumeOff = !on; }, nullptr);
}

Answer Bridge::SetAutoUpdate(const std::string& mode, const std::string& from, const std::string& until) {
  if (mode != "open" && mode != "closed" && mode != "never")
    return Answer::Refused(tr("Update games automatically: while the launcher is open, also when it's closed, or never."));
  // The hours are checked in every mode, "never" included, because they are saved with it.
  if (!launcher::clockTime(from) || !launcher::clockTime(until)) return Answer::Refused(tr("Give the hours as HH:MM, like 02:00."));
  if (from == until) return Answer::Refused(tr("The hours need a start and an end that differ."));
  std::string chosen = mode;
  std::optional<Error> problem;
  if (mode == "closed") {
    if (!o.Scheduler || o.Program.empty()) return Answer::Refused(tr("This launcher can't update games with its window closed."));
    launcher::WindowOptions next;
    {
      std::lock_guard g(mu);
      next = options;
    }
    next.UpdateFrom = from;
    next.UpdateUntil = until;
    launcher::ScheduledRun run = scheduledRun();
    // scheduledRun read the saved hours; the new ones aren't saved yet, so they are put in here.
    run.hours = launcher::UpdateHours::of(next);
    // A scheduler that can't be reached leaves the setting where it was:
    // games then update while the window is open.
    if (auto r = o.Scheduler->install(run); !r) {
      problem = r.error();
      chosen = "open";
    }
  } else if (o.Scheduler) {
    if (auto r = o.Scheduler->remove(); !r) logf("Removing the scheduled updates: {}", r.error().text());
  }
  std::string words = problem ? wordsOr(*problem, "The system's scheduler couldn't take the updates.") : std::string();
  {
    std::lock_guard g(mu);
    // Empty words clear the problem of an earlier try.
    schedulerProblem = words;
  }
  Answer saved = saveOptions(
      [chosen, from, until](launcher::WindowOptions& w) {
        // Defaults are stored as empty texts: "closed" from 02:00 until 05:30 saves "closed", ""
        // and "05:30".
        w.AutoUpdate = chosen == "open" ? "" : chosen;
        w.UpdateFrom = from == "02:00" ? "" : from;
        w.UpdateUntil = until == "06:00" ? "" : until;
      },
      nullptr);
  if (!saved.started) return saved;
  // The fallback to "open" is saved by now, yet the player is still told why "closed" wasn't
  // taken.
  if (problem) return Answer::Refused(words);
  if (chosen != "never") queueFoundUpdates();
  return saved;
}

Answer Bridge::SetGameAutoUpdate(const std::string& id, bool on) {
  {
    std::lock_guard g(mu);
    if (!cat.Find(id)) return Answer::Refused(trf("This launcher doesn't know the game {}.", quote(id)));
  }
  Answer a = saveOptions(
      [id, on](launcher::WindowOptions& w) {
        // Erasing first keeps the id in the list at most once, even when switched off twice.
        std::erase(w.ManualGames, id);
        if (!on) w.ManualGames.push_back(id);
      },
      nullptr);
  if (a.started && on) queueFoundUpdates();
  return a;
}

Answer Bridge::SetPauseWhilePlaying(bool on) {
  Answer a = saveOptions([on](launcher::WindowOptions& w) { w.PlayPauseOff = !on; }, nullptr);
  // Applies the choice to a game already running: on pauses the downloads, off lets the queue go
  // on.
  pauseForPlay();
  return a;
}

Answer Bridge::SetNotifications(bool on) {
  if (!notifier) return Answer::Refused(tr("This launcher can't show the desktop's notices here."));
  return saveOptions([on](launcher::WindowOptions& w) { w.NotificationsOff = !on; }, [this, on] { notifier->setOn(on); });
}

Answer Bridge::SetStartWithComputer(bool on) {
  if (!o.Autostart || o.Program.empty()) return Answer::Refused(tr("This launcher can't start with the computer here."));
  std::vector<std::string> args = startFlags();
  args.push_back("-minimized");
  if (auto r = o.Autostart->set(on, o.Program, args); !r) {
    std::string words = wordsOr(r.error(), "The launcher couldn't change how it starts.");
    {
      std::lock_guard g(mu);
      autostartProblem = words;
    }
    pushState();
    return Answer::Refused(words);
  }
  {
    std::lock_guard g(mu);
    autostartProblem.clear();
  }
  return saveOptions([on](launcher::WindowOptions& w) { w.StartWithComputer = on; }, nullptr);
}

void Bridge::showGame(const std::string& id) {
  nlohmann::json m = {{"type", "show"}, {"game", id}};
  push(scriptSafe(m.dump()));
}

}  // namespace tessaron::window
