/*
 * Gathers what is known of games, the download queue and the launcher itself into JSON documents.
 * gameFacts builds the object for one game; statusJSON and gamesJSON start from it and add members
 * of their own. The functions that return an int print their document and answer the exit code,
 * while those that return JSON leave printing to the caller. When a command can't go on, failJSON
 * prints an error document in place of the normal one.
 */
#include "app/terminal/json_answers.h"

#include "launcher/engine/places.h"
#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/selfupdate/self_state.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::app {

namespace {

// Null stands for no such version. gamesJSON relies on this: it tests "installed" for null before
// it reads "release" back out of it.
JSON installJSON(const std::optional<launcher::Install>& v) {
  if (!v) return nullptr;
  return JSON{{"version", v->Version}, {"release", v->Sequence}, {"confirmed", v->Confirmed}, {"package_sha256", v->PackageSHA256}};
}

JSON orNull(const std::string& s) { return s.empty() ? JSON(nullptr) : JSON(s); }

}  // namespace

// The indent of -1 keeps the document on one line, and non-ASCII text is written as it is. The
// replace handler puts a replacement character where a string holds invalid UTF-8; the default
// handler would throw.
void printJSON(Writer& out, const JSON& doc) { out.line(doc.dump(-1, ' ', false, JSON::error_handler_t::replace)); }

int failJSON(Writer& out, const Error& err) {
  std::string words = launcher::WordsOr(err, launcher::words::SomethingWrong).terminal();
  printJSON(out, JSON{{"format", kJSONFormat}, {"error", {{"kind", launcher::Classify(err)}, {"words", words}, {"detail", err.text()}}}});
  return is(err, launcher::ErrRefused) ? 3 : 1;
}

JSON gameFacts(const launcher::Launcher& l, const std::string& id, const std::string& name) {
  std::string root = l.gameRoot(id);
  auto s = l.StatusOf(id);
  // A state that can't be read becomes an empty one, so the game still gets an object, with
  // "installed" null. statusJSON checks the state itself first and fails instead.
  launcher::State record = s ? *s : launcher::State{};
  bool gone = launcher::placeGone(root, id, record);
  std::string files = launcher::gameFilesDir(root, id, record);
  std::string versions = launcher::versionsIn(files);
  JSON g{{"id", id}, {"name", name}, {"installed", installJSON(record.Current)}, {"previous", installJSON(record.Previous)}};
  g["folder"] = files;
  g["place"] = orNull(record.Place);
  g["connected"] = !gone;
  // Nothing is measured when the game's place is gone: both sizes are then 0, and "connected"
  // tells this apart from an empty folder.
  auto sizes = gone ? launcher::VersionSizes{} : launcher::versionSizes(files, record);
  g["size_bytes"] = sizes.current;
  g["kept_to_go_back_bytes"] = sizes.kept;
  auto played = launcher::readPlaytime(root);
  g["playtime_seconds"] = played ? played->Seconds : 0;
  g["last_played"] = played ? orNull(played->LastPlayed) : JSON(nullptr);
  if (const auto& f = record.Fetched)
    g["last_fetch"] = JSON{{"version", f->Version}, {"way", f->Way}, {"bytes", f->Bytes}, {"package_bytes", f->PackageSize}};
  else
    g["last_fetch"] = nullptr;
  // Null means not known. Only gamesJSON replaces it with true or false, after fetching the game's
  // release.
  g["update_offered"] = nullptr;
  g["highest_release_seen"] = record.HighestSequence;
  g["bad_releases"] = record.Bad;
  return g;
}

JSON queueJSON(launcher::DownloadQueue& queue) {
  auto record = queue.read();
  // A queue that can't be read gives null, while an empty one gives an object with an empty
  // "items" array.
  if (!record) return nullptr;
  JSON items = JSON::array();
  int position = 0;
  for (const auto& item : record->Items) {
    // The first match wins: a running item is "downloading" even if it has a pause reason, and a
    // paused one isn't reported as left over.
    std::string state = item.Running                              ? "downloading"
                        : !item.Paused.empty()                    ? "paused"
                        : launcher::DownloadQueue::leftOver(item) ? "left_over"
                                                                  : "queued";
    // Positions start at 1 and count running and paused items too.
    JSON j{{"game", item.Game}, {"action", item.Action}, {"position", ++position},
           {"state", state},    {"by", item.By},         {"automatic", item.Automatic}};
    if (!item.Paused.empty()) j["paused_for"] = item.Paused;
    items.push_back(std::move(j));
  }
  return JSON{{"at_once", launcher::LoadWindowOptions(queue.root()).QueueMax}, {"items", std::move(items)}};
}

int statusJSON(launcher::Launcher& l, const std::string& game, launcher::DownloadQueue& queue, Writer& out) {
  auto s = l.StatusOf(game);
  if (!s) return failJSON(out, s.error());
  JSON self{{"build", l.Build}, {"level", launcher::kLauncherLevel}, {"kept_build", nullptr}, {"bad_builds", JSON::array()}};
  if (auto rec = launcher::loadSelf(l.Root); rec) {
    if (rec->Kept) self["kept_build"] = rec->Kept->Build;
    self["bad_builds"] = rec->Bad;
  }
  // The id is the last resort for a name; an entry in the kept catalogue overrides both defaults.
  std::string name = game == "morvale" ? "Morvale" : game;
  if (auto kept = l.KeptCatalogue())
    if (const auto* g = kept->Find(game)) name = g->Name;
  JSON facts = gameFacts(l, game, name);
  // The larger of the two limits holds: a floor of 12 with a MinSequence of 15 gives 15.
  if (game == "morvale") facts["lowest_release_taken"] = std::max(s->Floor(l.trustKeys()), l.MinSequence);
  printJSON(out, JSON{{"format", kJSONFormat}, {"launcher", self}, {"game", facts}, {"queue", queueJSON(queue)}});
  return 0;
}

int gamesJSON(const Scope& scope, launcher::Launcher& l, Writer& out) {
  auto loaded = l.LoadCatalogue(scope);
  if (!loaded) return failJSON(out, loaded.error());
  const auto& c = loaded->catalogue;
  JSON games = JSON::array();
  for (const auto& g : c.Games) {
    JSON facts = gameFacts(l, g.ID, g.Name);
    facts["access"] = g.Access;
    // Whether a newer release is on offer: asked of each installed game's
    // release file (signed, small), unless the catalogue came from this
    // computer (offline).
    if (!facts["installed"].is_null() && !loaded->offline && facts["connected"].get<bool>()) {
      auto game = l.ForGame(g.ID, c);
      if (game) {
        game->Events = {};
        // A failed fetch leaves the null. With release 7 installed and 8 fetched the answer is
        // true, but false if 8 is among the bad releases.
        if (auto r = game->fetchRelease(scope))
          facts["update_offered"] = r->manifest.Sequence > facts["installed"]["release"].get<std::uint64_t>() &&
                                    std::find(facts["bad_releases"].begin(), facts["bad_releases"].end(), JSON(r->manifest.Sequence)) ==
                                        facts["bad_releases"].end();
      }
    }
    games.push_back(std::move(facts));
  }
  printJSON(out, JSON{{"format", kJSONFormat}, {"catalogue_sequence", c.Sequence}, {"offline", loaded->offline}, {"games", games}});
  return 0;
}

JSON verifyJSON(const std::string& id, const launcher::VerifyReport& report) {
  JSON versions = JSON::array();
  for (const auto& v : report.versions) {
    JSON problems = JSON::array();
    for (const auto& p : v.problems) problems.push_back(JSON{{"path", p.path}, {"problem", p.kind}, {"detail", orNull(p.detail)}});
    // A version is intact when it has no problems; files listed as not part of the game don't
    // change that.
    versions.push_back(JSON{{"role", v.role},
                            {"version", v.version.Version},
                            {"release", v.version.Sequence},
                            {"intact", v.problems.empty()},
                            {"problems", problems},
                            {"not_part_of_the_game", v.extra}});
  }
  // A null "repair_fetch_bytes" means the report holds no figure, which differs from 0.
  return JSON{{"format", kJSONFormat},          {"game", id},
              {"connected", !report.placeGone}, {"intact", report.intact()},
              {"versions", versions},           {"repair_fetch_bytes", report.repairBytes ? JSON(*report.repairBytes) : JSON(nullptr)}};
}

}  // namespace tessaron::app
