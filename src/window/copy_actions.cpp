// A game taken from a copy found elsewhere ("Locate an installed copy…"),
// and an installed game's files checked without changing anything ("Verify
// files"): the two actions of the More menu that read what lies on the disk.
#include <fmt/format.h>

#include "launcher/engine/adopt.h"
#include "launcher/engine/verify.h"
#include "launcher/transfer/download.h"
#include "window/bridge.h"

namespace tessaron::window {

namespace {

std::string plural(std::size_t n, const char* one, const char* many) { return fmt::format("{} {}", n, n == 1 ? one : many); }

}  // namespace

Answer Bridge::ChooseCopy(const std::string& id) {
  std::string name;
  {
    std::lock_guard g(mu);
    if (!listed) return Answer::Refused("The list of games isn't here yet.");
    const launcher::Game* found = cat.Find(id);
    if (!found) return Answer::Refused(fmt::format("This launcher doesn't know the game {}.", quote(id)));
    Card c = cardLocked(*found);
    if (std::find(c.actions.begin(), c.actions.end(), "adopt") == c.actions.end())
      return Answer::Refused(c.installed.empty() ? fmt::format("{} can't be taken from a copy now.", found->Name)
                                                 : fmt::format("{} is installed already.", found->Name));
    if (choosingFolder) return Answer::Refused("The folder chooser is open already.");
    name = found->Name;
    doneNotes.erase(id);
    notes.erase(id);
    noteKinds.erase(id);
    if (o.ChosenFolderForTests) {
      copies[id] = *o.ChosenFolderForTests;
    } else {
      choosingFolder = true;
    }
  }
  if (o.ChosenFolderForTests) {
    pushState();
    return Answer::Started();
  }
  auto v = view.load();
  auto* chooser = dynamic_cast<FolderChooser*>(v.get());
  auto done = [this, id, gate = calls](std::optional<std::string> folder) {
    CallGate::Inside in(*gate);
    if (!in) return;
    {
      std::lock_guard g(mu);
      choosingFolder = false;
      if (folder) copies[id] = *folder;
    }
    pushState();
  };
  if (!chooser || !chooser->ChooseFolder(fmt::format("Locate the installed copy of {}", name), done)) {
    std::lock_guard g(mu);
    choosingFolder = false;
    return Answer::Refused("This window can't open the system's folder chooser.");
  }
  pushState();
  return Answer::Started();
}

Status Bridge::adoptCopy(const Scope& scope, launcher::Launcher& game, const launcher::Game& g, const std::string& from, bool keep) {
  auto r = launcher::Adoption(game).run(scope, {from, keep});
  if (r.err) return failure(*r.err);
  std::string words;
  for (const auto& line : launcher::adoptWords(g.Name, r)) words += (words.empty() ? "" : " ") + line;
  std::lock_guard l(mu);
  doneNotes[g.ID] = words;
  return {};
}

Status Bridge::verifyFiles(const launcher::Launcher& game, const launcher::Game& g) {
  auto report = launcher::verifyGame(game, false);
  if (!report) return failure(report.error());
  CardCheck check;
  check.intact = report->intact();
  for (const auto& v : report->versions) {
    std::string prefix = v.role == "previous" ? fmt::format("Kept version {}: ", v.version.Version) : "";
    for (const auto& p : v.problems) check.problems.push_back(fmt::format("{}{}: {}", prefix, p.path, p.kind));
  }
  std::string version = report->versions.empty() ? "" : " " + report->versions.front().version.Version;
  if (check.intact) {
    check.summary = fmt::format("{}{}'s files are intact.", g.Name, version);
  } else {
    std::size_t current = 0;
    for (const auto& v : report->versions)
      if (v.role == "current") current += v.problems.size();
    std::string fetch = report->repairBytes ? fmt::format(", fetching about {}", launcher::humanBytes(*report->repairBytes)) : "";
    check.summary = current > 0 ? fmt::format("{} of {}{} {} damaged or missing. Repair mends {}{}.", plural(current, "file", "files"),
                                              g.Name, version, current == 1 ? "is" : "are", current == 1 ? "it" : "them", fetch)
                                : fmt::format("The version of {} kept to go back to is damaged. Repair drops it.", g.Name);
  }
  std::lock_guard l(mu);
  checks[g.ID] = std::move(check);
  return {};
}

}  // namespace tessaron::window
