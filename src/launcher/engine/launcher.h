// The release engine's one object: it installs, updates, runs, confirms, rolls
// back and repairs one game in one folder, and reports what it does as events.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "common/text.h"
#include "common/writer.h"
#include "launcher/account/grants.h"
#include "launcher/catalogue/catalogue.h"
#include "launcher/delta/packs.h"
#include "launcher/engine/events.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/update_lock.h"
#include "launcher/release/keys.h"
#include "launcher/release/manifest.h"
#include "launcher/selfupdate/self_host.h"
#include "launcher/transfer/fetcher.h"
#include "launcher/transfer/http.h"
#include "launcher/usage/reporter.h"
#include "platform/lock.h"

namespace tessaron::launcher {

// The launcher level: printed by `version`, sent in the user agent and
// compared with a release's min_launcher.
inline constexpr int kLauncherLevel = 3;
// What an install leaves free on the disk, for the records and the system.
inline constexpr std::uint64_t kDiskReserve = 64ull << 20;

struct State;
struct Install;
struct InstallRecord;
struct ChunkExtras;
namespace delta {
struct ChunkIndex;
struct IndexRef;
}  // namespace delta

// The operation under way; events take what they leave empty from it.
struct opState {
  std::string op;
  std::string stage;
  std::string version;
  bool offline = false;
  bool installed = false;
  std::string from;
  std::int64_t dlBytes = 0;
  std::int64_t dlMs = 0;
};

// Asks the account service for a one-time hand-off code for a game.
using HandOffFunc = std::function<Result<std::string>(const Scope&, const std::string& game)>;

// Closes an operation opened with `begin`, given its final error or none.
using EndFunc = std::function<void(const std::optional<Error>&)>;

// An error's text without a leading "can't reach the update server: ".
std::string unwrapMsg(const Error& err);

// The bytes of the installed versions' files in `filesDir` (gameFilesDir):
// the current version by its install record, and what is really kept of the
// version to go back to.
struct VersionSizes {
  std::int64_t current = 0;
  std::int64_t kept = 0;
};
VersionSizes versionSizes(const std::string& filesDir, const State& record);
std::int64_t installedSize(const std::string& filesDir, const State& record);

class Launcher {
 public:
  std::string Root;
  std::string ManifestURL;
  std::string Channel;
  launcher::Keys Keys;
  std::string Platform;
  std::shared_ptr<const ClientSettings> Client;
  std::shared_ptr<Writer> Log;
  std::string Self;
  std::uint64_t Build = 0;
  std::vector<std::string> SelfArgs;
  // Runs just before the process hands its work to a new launcher build.
  std::function<void()> BeforeHandOver;
  HeldLock held;
  int Retries = 0;
  Duration RetryDelay{0};
  Duration StallTimeout{0};
  Duration StableAfter{0};
  std::int64_t DownloadLimit = 0;  // package downloads' bytes per second (0: no limit)
  // The one limit every download of the process shares (the copies ForGame
  // makes hold the same one); none: DownloadLimit for each download alone.
  std::shared_ptr<SpeedBudget> Speed;
  bool NoDelta = false;  // always the whole package, never chunks (for support)
  // The free bytes of the file system that holds a folder; tests replace it.
  std::function<Result<std::uint64_t>(const std::string&)> FreeSpace;
  std::shared_ptr<Writer> GameOut, GameErr;
  std::vector<std::string> GameEnv;
  HandOffFunc HandOff;
  std::string Game;
  std::string Name;
  std::string CatalogueURL;
  EventSink Events;
  opState cur;
  std::shared_ptr<UsageReporter> Usage;
  std::shared_ptr<GrantSource> Grants;
  std::string paid;                // a paid catalogue game's id: downloads need a grant
  std::string grantOrigin;         // where a grant may be sent
  std::optional<GameGrant> grant;  // the paid game's current download grant
  std::uint64_t MinSequence = 0;
  std::optional<launcher::Keys> TrustKeys;

  // Derived values.
  std::string game() const { return Game.empty() ? "morvale" : Game; }
  std::string name() const { return Name.empty() ? "Morvale" : Name; }
  std::string platform() const;
  int retries() const { return Retries < 1 ? 4 : Retries; }
  Duration stall() const { return StallTimeout.count() < 1 ? std::chrono::seconds(30) : StallTimeout; }
  Duration stableAfter() const { return StableAfter.count() < 1 ? std::chrono::seconds(20) : StableAfter; }
  Duration retryDelay() const { return RetryDelay.count() == 0 ? std::chrono::seconds(2) : RetryDelay; }
  std::string userAgent() const { return fmt::format("tessaron-launcher/{}", kLauncherLevel); }
  bool selfEnabled() const { return Build != 0 && !Self.empty(); }
  // The keys that judge recorded key sequences: TrustKeys when set, else Keys.
  const launcher::Keys& trustKeys() const { return TrustKeys ? *TrustKeys : Keys; }

  // Events.
  void emit(Event e);
  // A line for the player: a sentence whose {} are filled in order.
  template <class... Args>
  void logf(const char* sentence, Args&&... args) {
    Event e;
    e.Message = sayf(sentence, std::forward<Args>(args)...);
    emit(std::move(e));
  }
  void logf(Words words) {
    Event e;
    e.Message = std::move(words);
    emit(std::move(e));
  }
  void stage(const std::string& s, Words message = {});
  EndFunc begin(const std::string& op);
  // Waits before retry number n (1 for the first); an error only when cancelled.
  Status sleep(const Scope& scope, int n) const;
  Duration retryWait(int n) const;

  // HTTP fetching and package downloads, with this launcher's client, retry
  // policy and events.
  Fetcher fetcher();
  Result<std::string> get(const Scope& scope, const std::string& address, std::size_t limit);
  Status download(const Scope& scope, const std::string& address, const std::string& part, const std::string& dest, const Package& pkg);

  // A paid game's download grant: the headers for one request's hop, and the
  // refusal and renewal rules around a request.
  Result<Headers> authorize(const Scope& scope, const URL& hop, bool renew);
  Status withGrant(const std::function<Status(bool renew)>& request);

  // Install state and the folder skeleton.
  Result<State> loadState() const;
  Status saveState(const State& s) const;
  Status prepare() const;
  std::string lockPath() const;
  // The line said once while another launcher holds the update lock.
  std::function<void()> lockWaitNote();

  // Running and confirming a version.
  struct RunResult {
    int code = 0;
    std::optional<Error> err;
  };
  RunResult Run(const Scope& scope, const std::vector<std::string>& args, bool update);
  struct StartResult {
    int code = 0;
    bool failed = false;
    std::optional<Error> err;
    bool changed = false;  // the record no longer names that version: read it again
    std::chrono::milliseconds ran{0};
    Words how;  // how the game ended: "exit code 1", "signal 11"
  };
  StartResult startOnce(const Scope& scope, const std::vector<std::string>& args, const Install& version);
  Result<bool> rollback(const Scope& scope, const Install& failed);
  void confirm(const Scope& scope, const Install& version);
  std::string handOff(const Scope& scope);
  std::vector<std::string> gameEnvironment(const std::vector<std::string>& parent, const Install& version, const std::string& code) const;
  bool dropped(const std::optional<Install>& install, const State& record) const;
  void prune(const State& record) const;

  // Settles the launcher's own trial build before a game starts; empty when
  // this launcher does not update itself.
  std::function<void(Launcher&, const Scope&)> confirmSelf;

  // Update and install.
  struct UpdateResult {
    std::string action;  // "current", "installed", "updated", "skipped", "handed-over"
    std::string version;
    std::uint64_t sequence = 0;
    std::optional<Error> err;
  };
  UpdateResult Update(const Scope& scope);
  struct FetchedRelease {
    std::string keyID;
    Manifest manifest;
    std::string text;  // the signed release file as it came
  };
  Result<FetchedRelease> fetchRelease(const Scope& scope);
  // A release file's text checked: signed by a trusted key, for this channel.
  Result<FetchedRelease> openRelease(std::string text) const;
  Result<std::string> packageURL(const Package& pkg) const;
  Result<Package> accept(State& record, const std::string& keyID, const Manifest& m);
  // Installs the release's package; `releaseText` (the signed release file)
  // is kept beside the versions, so the version can be repaired from its own
  // package later.
  Status install(const Scope& scope, State& record, const std::string& keyID, bool replace, const Manifest& m, const Package& pkg,
                 const std::string& releaseText);
  // The kept release file of an installed version, checked again as it was
  // at install: signed by a trusted key, for this channel, naming the
  // package the version came from.
  Result<FetchedRelease> keptRelease(const Install& version) const;
  // A package's chunk index, fetched and checked against the release; the
  // error says why it can't be used.
  // The index is kept in a file and read as a stream, never whole.
  struct FetchedIndex {
    std::string path;
    URL store;
    std::optional<URL> patches;
    std::optional<URL> packs;               // its folder of packs, when it lists them
    std::optional<delta::PackSet> packSet;  // and the packs it lists
  };
  Result<FetchedIndex> fetchChunkIndex(const Scope& scope, const State& record, std::uint64_t sequence, const Package& pkg);
  // The file of the index's stored bytes: the one kept for release
  // `sequence` when it is the one named, else fetched (with the package's
  // retries) into the downloads.
  Result<std::string> chunkIndexFile(const Scope& scope, const State& record, std::uint64_t sequence, const URL& address,
                                     const delta::IndexRef& ref);
  // Fills the empty folder `staging` from chunks and the installed versions,
  // its install record included (answered without its files); `moveCurrent`:
  // the current version's unchanged files are moved, not copied. `bytes`
  // counts what came over the network.
  Result<InstallRecord> installFromChunks(const Scope& scope, const State& record, const Manifest& m, const Package& pkg,
                                          const FetchedIndex& fetched, const std::string& staging, bool moveCurrent, std::int64_t& bytes,
                                          ChunkExtras* extras = nullptr);
  std::string keptIndexPath(std::uint64_t sequence) const;
  // The chunk indexes kept for the record's previous and current versions.
  KeptIndexes keptIndexes(const State& record) const;
  // Whether an update may move the current version's unchanged files into
  // the new version at `staging` (no clones here, no game playing from it);
  // when it may, the move is noted first.
  bool movesCurrent(const State& record, const std::string& staging, const std::string& indexPath);
  // After an install that copied, the version kept to go back to keeps only
  // what the current one lacks.
  void keepOnlyWhatDiffers(const State& record);
  std::string chunkDir(const State& record) const;
  std::string keptReleasePath(std::uint64_t sequence) const;
  // Room on the disk for an install: `need` more bytes (a margin included)
  // in the game's folder, else ErrNoSpace with words for the player.
  // `need`: what the install itself takes; kDiskReserve is kept free besides.
  // `forWhat` follows the size in the words (" for what changes").
  Status ensureSpace(const State& record, const std::string& version, std::uint64_t need, const Words& forWhat = {}) const;
  Error noSpace(const State& record, const std::string& version, std::uint64_t need, std::optional<Error> cause,
                const Words& forWhat = {}) const;
  // The lowest release the game takes: its history's floor or the build's, whichever is higher.
  std::uint64_t lowestRelease(const State& record) const;

  // The launcher's own update, given its chance before a game's release is
  // accepted; empty when this launcher does not update itself. An error
  // matching ErrHandedOver means the process was handed to a new build.
  std::function<Status(Launcher&, const Scope&, const HeldLock&, const Manifest&)> selfUpdate;
  // Settles the launcher's own trial while the update lock is held; empty when
  // this launcher does not update itself.
  std::function<void(Launcher&, const Scope&, const HeldLock&)> confirmSelfLocked;
  // What the self-update needs of this launcher, as a value of its own.
  SelfHost selfHost();

  // The catalogue of games.
  Result<Catalogue> KeptCatalogue() const;
  struct LoadedCatalogue {
    Catalogue catalogue;
    bool offline = false;
  };
  Result<LoadedCatalogue> LoadCatalogue(const Scope& scope);
  Result<Launcher> ForGame(const std::string& id, const Catalogue& c);
  std::string gameRoot(const std::string& id) const;
  Result<State> StatusOf(const std::string& id) const;
  Result<std::string> NewsAddress(const launcher::Game& g) const;
  Result<std::string> GameArt(const Scope& scope, const launcher::Art& art);

  // Repair.
  struct RepairResult {
    std::vector<std::string> problems;
    std::string action;  // "healthy", "dropped-previous", "reinstalled", or empty on failure
    std::optional<Error> err;
  };
  RepairResult Repair(const Scope& scope, bool force);

  struct UninstallResult {
    std::string version;     // empty when nothing was installed
    std::int64_t freed = 0;  // bytes
    std::optional<Error> err;
  };
  // Removes the game's versions, downloads and kept release files; the game
  // stays in the library, its release history and playtime kept.
  UninstallResult Uninstall(const Scope& scope);
  // The update lock taken at once, else the words that an install, update,
  // repair or move runs. `then` ends the words: "uninstall it".
  Result<platform::LockFile> lockNow(const Words& then) const;
  // Removes, with the update lock taken at once (else a later prune does),
  // the version folder `dir` a game played from until now, once the record
  // no longer names it and no other game plays from it.
  void pruneAfterPlay(const std::string& dir);
  bool KeepPlaytime = true;  // the player's choice: the playtime file is kept

  // Where the game's files are. GamesDir: the folder for games chosen for a
  // game not installed yet ("": the data folder; none: the one the record
  // keeps, else the data folder).
  std::optional<std::string> GamesDir;
  std::string filesDir(const State& record) const;
  std::string versionsDir(const State& record) const;
  std::string downloadsDir(const State& record) const;
  // Settles the place of a game about to be installed, or says why the one it
  // is in can't be used now.
  Status takePlace(State& record) const;
  // A first install that failed forgets the place it chose and cleans it,
  // unless a partial download waits there and the place isn't what failed
  // (room, rights, a disk that starts programs).
  void forgetPlace(State& record, const Error& why) const;

  struct MoveResult {
    std::string from, to;    // the game's folders before and after
    std::int64_t bytes = 0;  // the versions' size
    bool renamed = false;    // on one file system: nothing copied
    std::optional<Error> err;
  };
  // Moves the installed versions into a folder named for the game inside
  // `place` (empty: the data folder): copied, checked against their install
  // records, the record switched, then the old copy removed; a rename when
  // both are on one file system. Stopped at any point, the game is whole at
  // one of the two places, and the next start clears what was left.
  MoveResult Move(const Scope& scope, const std::string& place);
  // Finishes or undoes a move that was stopped, and finishes an uninstall
  // that was stopped; with the update lock held.
  void settleMove(bool quiet = false);
  void finishRemoval();
  // A move's copy: every installed version copied into the place `to`
  // names and checked there against its install record.
  Status copyVersions(const Scope& scope, const State& from, const State& to, MoveResult& out);
  // Removes the versions and downloads in a game's files folder, and the
  // folder itself when it is a place's and nothing else is in it.
  void removeGameFiles(const std::string& files) const;
  std::string movePath() const;
};

// Lets the launcher update itself: fills the seams above with the self-update.
void enableSelfUpdate(Launcher& l);

}  // namespace tessaron::launcher
