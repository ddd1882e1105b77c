// A game taken from a copy found elsewhere ("Locate an installed copy…"),
// and an installed game's files checked without changing anything ("Verify
// files"): the two actions of the More menu that read what lies on the disk.
#include <fmt/format.h>

#include "launcher/engine/adopt.h"
#include "launcher/engine/verify.h"
#include "launcher/transfer/download.h"
#include "window/bridge.h"

namespace tessaron::window {

// Picks the folder for a later "adopt" or "adopt-keep" and takes nothing itself. The choice lands
// in copies[id], a push shows it, and Act drops it once the adoption is accepted. The card must
// offer "adopt" at this moment, or the call is refused.
Answer Bridge::ChooseCopy(const std::string& id) {
  std::string name;
  {
    std::lock_guard g(mu);
    if (!listed) return Answer::Refused(tr("The list of games isn't here yet."));
    const launcher::Game* found = cat.Find(id);
    if (!found) return Answer::Refused(trf("This launcher doesn't know the game {}.", quote(id)));
    Card c = cardLocked(*found);
    if (std::find(c.actions.begin(), c.actions.end(), "adopt") == c.actions.end())
      return Answer::Refused(c.installed.empty() ? tr("{game} can't be taken from a copy now.", arg("game", found->Name))
                                                 : tr("{game} is installed already.", arg("game", found->Name)));
    if (choosingFolder) return Answer::Refused(tr("The folder chooser is open already."));
    name = found->Name;
    doneNotes.erase(id);
    notes.erase(id);
    noteKinds.erase(id);
    if (o.ChosenFolderForTests) {
      copies[id] = *o.ChosenFolderForTests;
    } else {
      // Set before the chooser opens, so a second request is refused meanwhile. ChooseFolder
      // shares this flag, so the two choosers exclude each other.
      choosingFolder = true;
    }
  }
  if (o.ChosenFolderForTests) {
    pushState();
    return Answer::Started();
  }
  auto v = view.load();
  auto* chooser = dynamic_cast<FolderChooser*>(v.get());
  // The answer may come after this call has returned. The callback therefore holds its own copy of
  // the gate and passes through it before it touches the bridge.
  auto done = [this, id, gate = calls](std::optional<std::string> folder) {
    CallGate::Inside in(*gate);
    if (!in) return;
    {
      std::lock_guard g(mu);
      choosingFolder = false;
      // No folder means the player backed out, and an earlier choice for this game stays.
      if (folder) copies[id] = *folder;
    }
    pushState();
  };
  // A missing view also gives a null chooser. On either failure the flag is cleared here, or both
  // choosers would stay refused.
  if (!chooser || !chooser->ChooseFolder(tr("Locate the installed copy of {game}", arg("game", name)), done)) {
    std::lock_guard g(mu);
    choosingFolder = false;
    return Answer::Refused(tr("This window can't open the system's folder chooser."));
  }
  pushState();
  return Answer::Started();
}

// Called from run with mu free, since the adoption works on the disk; the lock is taken just to
// store the outcome. The lines are joined with single spaces, so "A." and "B." become "A. B.". A
// failure leaves no done note and goes back to the caller.
Status Bridge::adoptCopy(const Scope& scope, launcher::Launcher& game, const launcher::Game& g, const std::string& from, bool keep) {
  auto r = launcher::Adoption(game).run(scope, {from, keep});
  if (r.err) return failure(*r.err);
  std::string words;
  for (const auto& line : launcher::adoptWords(g.Name, r)) words += (words.empty() ? "" : " ") + line.shown();
  std::lock_guard l(mu);
  doneNotes[g.ID] = words;
  return {};
}

// Damage found is a result, not an error: the status fails only when the check itself could not be
// made. Otherwise the findings go into checks, where they stay until Act accepts another action
// for the game.
Status Bridge::verifyFiles(const launcher::Launcher& game, const launcher::Game& g) {
  auto report = launcher::verifyGame(game, false);
  if (!report) return failure(report.error());
  CardCheck check;
  check.intact = report->intact();
  for (const auto& v : report->versions) {
    const bool kept = v.role == "previous";
    for (const auto& p : v.problems) {
      auto path = arg("path", p.path), version = arg("version", v.version.Version);
      Words line =
          p.kind == "missing"   ? (kept ? say("Kept version {version}: {path}: missing", version, path) : say("{path}: missing", path))
          : p.kind == "damaged" ? (kept ? say("Kept version {version}: {path}: damaged", version, path) : say("{path}: damaged", path))
                                : (kept ? say("Kept version {version}: {path}: {kind}", version, path, arg("kind", p.kind))
                                        : say("{path}: {kind}", path, arg("kind", p.kind)));
      check.problems.push_back(line.shown());
    }
  }
  auto named = arg("game", report->versions.empty() ? g.Name : g.Name + " " + report->versions.front().version.Version);
  if (check.intact) {
    check.summary = tr("{game}'s files are intact.", named);
  } else {
    // Problems of the kept version are listed but not counted. With two in the current version and
    // one in the previous, the card lists three lines and says 2 files; with none in the current
    // one, the summary speaks of the kept version instead.
    std::size_t current = 0;
    for (const auto& v : report->versions)
      if (v.role == "current") current += v.problems.size();
    const auto n = static_cast<std::int64_t>(current);
    if (current == 0)
      check.summary = tr("The version of {game} kept to go back to is damaged. Repair drops it.", arg("game", g.Name));
    else if (report->repairBytes)
      check.summary = trN("{n} file of {game} is damaged or missing. Repair mends it, fetching about {size}.",
                          "{n} files of {game} are damaged or missing. Repair mends them, fetching about {size}.", n, named,
                          arg("size", launcher::humanBytes(*report->repairBytes)));
    else
      check.summary = trN("{n} file of {game} is damaged or missing. Repair mends it.",
                          "{n} files of {game} are damaged or missing. Repair mends them.", n, named);
  }
  std::lock_guard l(mu);
  checks[g.ID] = std::move(check);
  return {};
}

}  // namespace tessaron::window
