/*
 * Prints the launcher's own versions, one game's status in detail, and the list of the catalogue's
 * games with what is installed of each. The detailed status works from the stored state, leaving
 * out lines that have nothing to tell, and stops early when no version is installed. The list
 * loads the catalogue first, then asks for each game's state in turn. Both check whether the
 * game's disk is connected before they show sizes.
 */
#include "app/terminal/status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/fail.h"
#include "common/rfc3339.h"
#include "launcher/engine/places.h"
#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "launcher/selfupdate/self_state.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"

namespace tessaron::app {

namespace {

// "2026-12-15": the day a time fell on in the computer's own time zone, as
// the player lived it (a record's time is UTC).
std::string localDate(const std::string& rfc3339) {
  // A time that can't be parsed still gives its first ten characters, which in a well-formed
  // record are the UTC date. Otherwise the day can differ from the record's: 2026-12-14T23:30:00Z
  // is 2026-12-15 one hour east of UTC.
  auto t = parseRFC3339(rfc3339);
  if (!t) return rfc3339.substr(0, 10);
  std::time_t secs = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count());
  std::tm local{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to the POSIX one and answers 0
  // on success.
  if (localtime_s(&local, &secs) != 0) return rfc3339.substr(0, 10);
#else
  if (localtime_r(&secs, &local) == nullptr) return rfc3339.substr(0, 10);
#endif
  // The tm fields count years from 1900 and months from 0, so 126 and 11 become 2026-12.
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

void printLauncherStatus(Writer& out, std::uint64_t build, const LauncherStatus& self) {
  out.say(sayf("Launcher: version {}", build));
  // Zero means no earlier build is kept, which is also what an unreadable record leaves.
  if (self.kept != 0) out.say(sayf("Earlier launcher kept: version {}", self.kept));
  // The builds stand in brackets with spaces between them, such as [41 43].
  if (!self.bad.empty())
    out.say(sayf("Launcher versions that didn't start on this computer: [{}]", fmt::format("{}", fmt::join(self.bad, " "))));
}

int printStatus(launcher::Launcher& l, const std::string& game, Writer& out, Writer& err) {
  auto s = l.StatusOf(game);
  if (!s) return fail(err, "Morvale", s.error());
  LauncherStatus self;
  // A record that can't be read shows as none.
  if (auto rec = launcher::loadSelf(l.Root); rec) {
    if (rec->Kept) self.kept = rec->Kept->Build;
    self.bad = rec->Bad;
  }
  printLauncherStatus(out, l.Build, self);
  if (game != "morvale") {
    std::string name = game;
    if (auto kept = l.KeptCatalogue())
      if (const auto* g = kept->Find(game)) name = g->Name;
    out.say(sayf("Game: {} ({})", name, game));
  }
  // Everything below describes an installed version, so the status ends here, and successfully.
  if (!s->Current) {
    out.say("Nothing is installed.");
    return 0;
  }
  // "true" and "false" in English, as scripts read them; words in other languages.
  out.say(sayf("Installed: {} (release {}, confirmed {})", s->Current->Version, s->Current->Sequence,
               s->Current->Confirmed ? Words(N_("true")) : Words(N_("false"))));
  if (s->Previous) out.say(sayf("Previous: {} (release {})", s->Previous->Version, s->Previous->Sequence));
  std::string root = l.gameRoot(game);
  // Asked before measuring, because the files of a game on a disconnected disk can't be sized.
  // When the place is there but both sizes are 0, no size line is printed.
  if (launcher::placeGone(root, game, *s)) {
    std::string name = game == "morvale" ? "Morvale" : game;
    if (auto kept = l.KeptCatalogue())
      if (const auto* g = kept->Find(game)) name = g->Name;
    out.say(*launcher::placeGoneError(name, s->Place).words());
  } else if (auto sizes = launcher::versionSizes(launcher::gameFilesDir(root, game, *s), *s); sizes.current + sizes.kept > 0) {
    // What the game takes, and apart what is kept to go back to.
    Words kept = s->Previous && sizes.kept > 0
                     ? sayf(", and {} kept to go back to {}", launcher::humanBytes(sizes.kept), s->Previous->Version)
                     : Words(std::string());
    Words on = s->Place.empty() ? Words(std::string()) : sayf(", on {}", s->Place);
    out.say(sayf("Size on disk: {}{}{}", launcher::humanBytes(sizes.current), kept, on));
  }
  // Playtime is read from the game's root in the data folder, not from the place its files were
  // moved to, so it shows even when that disk is away.
  if (auto p = launcher::readPlaytime(root); p && !p->LastPlayed.empty())
    out.say(sayf("Played: {}, last on {}", launcher::playedWords(p->Seconds), localDate(p->LastPlayed)));
  // Each way of fetching compares the bytes fetched with the package size in its own words; an
  // unfamiliar way is reported as the whole package.
  if (const auto& f = s->Fetched) {
    if (f->Way == "chunks")
      out.say(sayf("Last fetched: {}, only what changed: {} of the package's {}", f->Version, launcher::humanBytes(f->Bytes),
                   launcher::humanBytes(f->PackageSize)));
    else if (f->Way == "copy")
      out.say(sayf("Last fetched: {}, what a copy taken from elsewhere lacked: {} (the package is {})", f->Version,
                   launcher::humanBytes(f->Bytes), launcher::humanBytes(f->PackageSize)));
    else if (f->Way == "store")
      out.say(sayf("Last fetched: {}, from the store: {} (the package is {})", f->Version, launcher::humanBytes(f->Bytes),
                   launcher::humanBytes(f->PackageSize)));
    else
      out.say(sayf("Last fetched: {}, the whole package: {}", f->Version, launcher::humanBytes(f->Bytes)));
  }
  out.say(sayf("Highest release seen: {}", s->HighestSequence));
  if (game == "morvale") {
    // The stricter of two limits applies: with a floor of 12 and a minimum of 15, the line says
    // 15. It is left out when it would only repeat the highest release seen.
    std::uint64_t lowest = std::max(s->Floor(l.trustKeys()), l.MinSequence);
    if (lowest != s->HighestSequence) out.say(sayf("Lowest release it takes now: {}", lowest));
  }
  return 0;
}

}  // namespace tessaron::app

namespace tessaron::app {

namespace {

// "74.0 GiB", or "74.0 GiB and 3.1 GiB kept to go back to 1.2".
std::string sizeWords(const std::string& files, const launcher::State& s) {
  // The kept size is added only if the state names a previous version, since the sentence needs
  // its number.
  auto sizes = launcher::versionSizes(files, s);
  Words size = launcher::humanBytes(sizes.current);
  if (s.Previous && sizes.kept > 0)
    return sayf("{} and {} kept to go back to {}", size, launcher::humanBytes(sizes.kept), s.Previous->Version).terminal();
  return size.terminal();
}

}  // namespace

int listGames(const Scope& scope, launcher::Launcher& l, Writer& out, Writer& err) {
  auto loaded = l.LoadCatalogue(scope);
  if (!loaded) return fail(err, "Morvale", loaded.error());
  const auto& c = loaded->catalogue;
  out.say(sayf("Games (catalogue {}):", c.Sequence));
  for (const auto& g : c.Games) {
    // An access value other than paid or free is shown as the catalogue has it.
    std::string access = g.Access == "paid"   ? sayf("paid (buy with -game {} buy)", g.ID).terminal()
                         : g.Access == "free" ? Words("free").terminal()
                                              : g.Access;
    // A state that can't be read leaves the game as "not installed", so one bad record doesn't end
    // the list.
    auto s = l.StatusOf(g.ID);
    std::string state = Words("not installed").terminal();
    if (s && s->Current) {
      std::string size = sizeWords(launcher::gameFilesDir(l.gameRoot(g.ID), g.ID, *s), *s);
      if (launcher::placeGone(l.gameRoot(g.ID), g.ID, *s))
        state = sayf("installed {} on a disk that isn't connected: {}", s->Current->Version, s->Place).terminal();
      else if (s->Place.empty())
        state = sayf("installed {}, {}", s->Current->Version, size).terminal();
      else
        state = sayf("installed {}, {} on {}", s->Current->Version, size, s->Place).terminal();
    }
    // The widths are minimums: a longer id or name is printed whole and pushes the rest of its
    // line to the right.
    out.line(fmt::format("  {:<20} {:<24} {}, {}", g.ID, g.Name, access, state));
  }
  return 0;
}

}  // namespace tessaron::app
