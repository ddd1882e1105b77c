// Starting the installed version, confirming it once it has run long enough,
// and going back to the version before when a new one fails.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "launcher/engine/adopt_journal.h"
#include "launcher/engine/game_folder.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/playtime.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "launcher/engine/update_journal.h"
#include "launcher/engine/update_lock.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"
#include "platform/folder_safety.h"
#include "platform/lock.h"
#include "platform/process.h"

namespace tessaron::launcher {

namespace {

// Entries with this prefix are dropped from both the parent's environment and GameEnv, so the game
// gets a code only when this start obtained one.
constexpr std::string_view kCodePrefix = "MORVALE_LAUNCHER_CODE=";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The exit code a game closed by Ctrl+C answers: the shell's 128 + SIGINT.
constexpr int kInterruptedCode = 130;

// A game that ran this long before it failed did start.
constexpr auto kStartNeeds = std::chrono::seconds(5);

// "6 seconds", "3 minutes", "2 hours".
Words playedFor(std::chrono::milliseconds ran) {
  std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(ran).count();
  if (s < 120) return sayN("{n} second", "{n} seconds", s);
  if (s < 7200) return sayN("{n} minute", "{n} minutes", s / 60);
  return sayN("{n} hour", "{n} hours", s / 3600);
}

// Whether a game ended by writing where nobody reads any more: the caller's
// reader went away (`run | head -n 1`). That end says nothing of the version.
bool endedOnLostOutput(const platform::ExitStatus& status, const std::shared_ptr<Writer>& out, const std::shared_ptr<Writer>& err) {
#ifdef SIGPIPE
  // SIGPIPE alone is not enough: one of the two writers must be set and have lost its reader. A
  // game killed by SIGPIPE on some other pipe of its own is still judged as failed.
  auto gone = [](const std::shared_ptr<Writer>& w) { return w && platform::readerGone(w->fd()); };
  return status.signal == SIGPIPE && (gone(out) || gone(err));
#else
  (void)status;
  (void)out;
  (void)err;
  return false;
#endif
}

}  // namespace

// Drops the leading words that Run's offline message already says itself; text without them comes
// back whole.
std::string unwrapMsg(const Error& err) {
  constexpr std::string_view prefix = "can't reach the update server: ";
  const std::string& t = err.text();
  return startsWith(t, prefix) ? t.substr(prefix.size()) : t;
}

// The order is the parent's entries, the launcher's own, GameEnv, then the code. Only the code's
// name is filtered, so another name set in two of these lists appears twice.
std::vector<std::string> Launcher::gameEnvironment(const std::vector<std::string>& parent, const Install& version,
                                                   const std::string& code) const {
  std::vector<std::string> env;
  for (const auto& e : parent)
    if (!startsWith(e, kCodePrefix)) env.push_back(e);
  env.push_back("MORVALE_LAUNCHER=1");
  env.push_back("MORVALE_LAUNCHER_VERSION=" + version.Version);
  env.push_back("MORVALE_LAUNCHER_SEQUENCE=" + std::to_string(version.Sequence));
  if (!Self.empty()) env.push_back("MORVALE_LAUNCHER_PATH=" + Self);
  for (const auto& e : GameEnv)
    if (!startsWith(e, kCodePrefix)) env.push_back(e);
  if (!code.empty()) env.push_back(std::string(kCodePrefix) + code);
  return env;
}

// An empty answer means the game starts without a code. A failure here never stops the start, and
// simply not being signed in isn't even logged.
std::string Launcher::handOff(const Scope& scope) {
  if (!HandOff) return {};
  auto code = HandOff(scope, game());
  if (code) return *code;
  if (!is(code.error(), ErrNotSignedIn))
    logf("{} will ask you to sign in: the launcher couldn't pass on its sign-in ({}).", name(), code.error().text());
  return {};
}

// The record is loaded afresh under the lock because another process may have changed it while the
// game ran; the mark is set only if the current version is still the folder that ran. A failed
// lock or save is passed over, which leaves the version unconfirmed for a later start to judge.
void Launcher::confirm(const Scope& scope, const Install& version) {
  auto guard = acquire(scope, lockPath());
  if (!guard) return;
  auto s = loadState();
  if (!s || !s->Current || s->Current->Dir != version.Dir || s->Current->Confirmed) return;
  s->Current->Confirmed = true;
  (void)saveState(*s);
}

Result<bool> Launcher::rollback(const Scope& scope, const Install& failed) {
  auto end = begin("rollback");
  cur.version = failed.Version;
  auto result = [&]() -> Result<bool> {
    auto guard = acquire(scope, lockPath());
    if (!guard) return failure(guard.error());
    auto s = loadState();
    if (!s) return failure(s.error());
    if (!s->Current || s->Current->Dir != failed.Dir) return true;
    if (!s->isBad(failed.Sequence)) s->Bad.push_back(failed.Sequence);
    if (s->Previous && dropped(s->Previous, *s)) {
      logf("The version before this one came with a key this launcher no longer trusts, so it is not started again.");
      s->Previous.reset();
    }
    if (s->Previous) {
      // The version before keeps only what differs: the rest comes back from
      // the one that failed, and all of it is checked before it is switched to.
      std::string versions = versionsDir(*s);
      if (auto r = rebuildKept(scope, platform::joinPath(versions, s->Previous->Dir), platform::joinPath(versions, s->Current->Dir),
                               keptIndexes(*s));
          !r) {
        if (is(r.error(), ErrCancelled)) return failure(r.error());
        logf("The version before this one can't be gone back to: {}.", r.error().text());
        s->Previous.reset();
      }
    }
    if (s->Previous) {
      stage("switching");
      s->Current = s->Previous;
      s->Previous.reset();
      if (auto r = saveState(*s); !r) return failure(r.error());
      prune(*s);
      cur.version = s->Current->Version;
      logf("Went back to {} {}.", name(), s->Current->Version);
      return true;
    }
    if (auto r = saveState(*s); !r) return failure(r.error());
    return false;
  }();
  end(result ? std::nullopt : std::optional<Error>(result.error()));
  return result;
}

Launcher::StartResult Launcher::startOnce(const Scope& scope, const std::vector<std::string>& args, const Install& version) {
  // Claimed before the place and the version are read, and held until the
  // game ends: an uninstall or a move waits for no one, it sees the claim; a
  // removal that came first is seen in the record read after it.
  auto refused = [](std::optional<Error> err, bool failed = false) {
    StartResult r;
    r.code = 1;
    r.failed = failed;
    r.err = std::move(err);
    return r;
  };
  RunningGames running(Root);
  auto claim = running.claim(scope, version.Dir, name());
  if (!claim) return refused(claim.error());
  // (A copy being taken as the install, too, stopped just after its switch.)
  bool updating = pendingUpdateMoves(Root).has_value() || pendingAdopt(Root).has_value();
  if (updating || platform::exists(movePath())) {
    // A move or an update that moves the installed files: one under way is
    // waited for; one that was stopped is settled before anything starts.
    auto lock = platform::LockFile::open(lockPath());
    auto taken = lock ? lock->tryLock() : Result<bool>(false);
    if (!taken || !*taken)
      return refused(Error::said(updating ? sayf("{} is being updated. Wait for that to finish, then start it.", name())
                                          : sayf("{} is being moved to another folder. Wait for that to finish.", name()),
                                 ErrGameBusy));
    settleMove();
  }
  auto record = loadState();
  if (!record) return refused(record.error());
  if (!record->Current || record->Current->Dir != version.Dir) {
    StartResult again;
    again.changed = true;
    return again;
  }
  if (placeGone(Root, game(), *record)) return refused(placeGoneError(name(), record->Place));
  std::string files = filesDir(*record);
  if (files != Root)
    if (auto r = checkGameFolder(files); !r) return refused(r.error());
  std::string dir = platform::joinPath(versionsDir(*record), version.Dir);
  std::string program = platform::joinPath(dir, version.Exec);
  if (!platform::isRegularFile(program)) {
    return refused(Error::said("The game's files are missing. Repair the install.", withRepairHint(errMissingFiles)), !version.Confirmed);
  }
  platform::SpawnSpec cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.dir = dir;
  cmd.out = GameOut;
  cmd.err = GameErr;
  cmd.env = gameEnvironment(platform::environment(), version, handOff(scope));

  cur.version = version.Version;
  stage("starting", sayf("Starting {} {}.", name(), version.Version));
  auto started = std::chrono::steady_clock::now();
  std::int64_t counted = steadyMillis();
  auto child = platform::spawn(cmd);
  if (!child) {
    // A disk that won't start programs is the folder's fault, not the
    // version's: nothing is written off.
    if (auto v = platform::volumeFacts(dir); v && v->noExec)
      return refused(Error::said(sayf("{} can't start from {}: that disk doesn't let programs start (it is mounted noexec). Move "
                                      "the game to another folder, then play.",
                                      name(), files),
                                 withDetail(ErrPlaceUnfit, child.error().text())));
    return refused(child.error(), !version.Confirmed);
  }
  (*claim)->started((*child)->pid());
  stage("running");
  if (Usage) Usage->Stage("playing");

  // The session's time is added at least once a minute, so a launcher that
  // dies loses at most that minute; a player who turns playtime off while
  // playing keeps none of it from then on.
  std::string data = dataFolderOf(Root, game());
  auto checkpoint = [&] {
    std::int64_t now = steadyMillis();
    if (KeepPlaytime && !LoadWindowOptions(data).PlaytimeOff) {
      auto aside = [&](const std::string& where) {
        logf("The playtime kept for {} couldn't be read; it is set aside as {} and counted again from now.", name(), where);
      };
      if (auto r = addPlaytime(Root, counted, now, sysNow(), aside); !r) logf("The playtime could not be kept: {}", r.error().text());
    }
    counted = now;
  };

  // Wait on a background task; the game is never stopped by the launcher, and
  // cancellation does not end the wait.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  platform::ExitStatus status;
  std::thread waiter([&] {
    auto st = (*child)->wait();
    std::lock_guard g(mu);
    status = st;
    ended = true;
    cv.notify_all();
  });
  bool confirmed = version.Confirmed;
  {
    auto confirmAt = started + stableAfter();
    auto nextCheckpoint = started + kPlaytimeCheckpoint;
    std::unique_lock lk(mu);
    while (!ended) {
      auto until = confirmed ? nextCheckpoint : std::min(confirmAt, nextCheckpoint);
      if (cv.wait_until(lk, until, [&] { return ended; })) break;
      lk.unlock();
      auto now = std::chrono::steady_clock::now();
      if (!confirmed && now >= confirmAt) {
        confirm(scope, version);
        confirmed = true;
        nextCheckpoint = now;  // a confirmed session's time is kept from now on
      }
      if (now >= nextCheckpoint) {
        checkpoint();
        nextCheckpoint = now + kPlaytimeCheckpoint;
      }
      lk.lock();
    }
  }
  waiter.join();
  auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  checkpoint();
  claim->reset();
  pruneAfterPlay(version.Dir);

  bool interrupted = status.signal == SIGINT;
  int code = interrupted ? kInterruptedCode : status.code;
  if (Usage) {
    Usage->Stage(cur.op == "start" ? "starting" : cur.op);
    Usage->session({game(), version.Version, ran.count(), status.code == 0 ? "clean" : interrupted ? "killed" : "crashed"});
  }
  if (endedOnLostOutput(status, GameOut, GameErr)) {
    // Neither confirmed nor rolled back: the next start judges the version.
    logf("{} {} stopped because what it wrote had nowhere to go; that says nothing about this version.", name(), version.Version);
    StartResult lost;
    lost.code = 128 + status.signal;
    return lost;
  }
  StartResult out;
  out.code = code;
  out.ran = ran;
  // TRANSLATORS: how a game ended, said in brackets inside a sentence ("stopped with an error (exit code 3) after 6 seconds").
  out.how = status.signal != 0 ? say("signal {signal}", arg("signal", status.signal)) : say("exit code {code}", arg("code", status.code));
  out.failed = !confirmed && status.code != 0 && !interrupted;
  if (!confirmed && !out.failed) confirm(scope, version);
  return out;
}

void Launcher::pruneAfterPlay(const std::string& dir) {
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) return;
  if (auto taken = lock->tryLock(); !taken || !*taken) return;
  auto s = loadState();
  if (!s || placeGone(Root, game(), *s) || (s->Current && s->Current->Dir == dir) || (s->Previous && s->Previous->Dir == dir)) return;
  if (RunningGames(Root).inUse().contains(dir)) return;
  std::error_code ec;
  std::filesystem::remove_all(platform::fsPath(platform::joinPath(versionsDir(*s), dir)), ec);
}

Launcher::RunResult Launcher::Run(const Scope& scope, const std::vector<std::string>& args, bool update) {
  if (auto r = prepare(); !r) return {1, r.error()};
  auto end = begin("start");
  auto finish = [&](int code, std::optional<Error> err) {
    end(err);
    return RunResult{code, std::move(err)};
  };
  auto hasCurrent = [&] {
    auto s = loadState();
    return s && s->Current.has_value();
  };

  if (update) {
    auto u = Update(scope);
    if (u.err) {
      const Error& err = *u.err;
      if (is(err, ErrHandedOver)) return finish(0, err);
      if (is(err, ErrPlaceGone)) return finish(1, err);
      if (is(err, ErrCancelled) || scope.cancelled()) return finish(1, err);
      if (is(err, ErrUnreachable)) {
        if (!hasCurrent()) return finish(1, err);
        cur.offline = true;
        stage("starting", sayf("Can't reach the update server ({}); starting the installed version.", unwrapMsg(err)));
      } else if (is(err, ErrNotOwned)) {
        return finish(1, err);
      } else {
        stage("starting", sayf("Couldn't update: {}", WordsOr(err, words::SomethingWrong).english()));
        logf("The update's failure: {}", err.text());
        if (!hasCurrent()) return finish(1, err);
        logf("Starting the installed version.");
      }
    }
  }
  if (scope.cancelled()) return finish(1, scope.err());
  if (confirmSelf) confirmSelf(*this, scope);

  int rereads = 0;
  for (int pass = 1;; ++pass) {
    if (pass == 3) return finish(1, Error::said("The game didn't start.", Error::make("the game would not start")));
    auto s = loadState();
    if (!s) return finish(1, s.error());
    if (!s->Current) return finish(1, ErrNotInstalled);
    Install current = *s->Current;
    if (dropped(current, *s)) {
      logf("{} {} came with a key this launcher no longer trusts, so it is not started.", name(), current.Version);
      auto back = rollback(scope, current);
      if (!back) return finish(1, back.error());
      if (*back) continue;
      Error inner = Error::wrap(fmt::format("{} {} was signed by a key this launcher no longer trusts and {}; an update is needed",
                                            toLowerASCII(name()), current.Version, errNoPrevious.text()),
                                errNoPrevious);
      return finish(1, Error::said(sayf("{} needs an update before it can start: the installed version is no longer trusted. "
                                        "Check your connection and try again.",
                                        name()),
                                   inner));
    }
    auto started = startOnce(scope, args, current);
    if (started.changed) {
      // Another launcher changed the record first (an update, a going back,
      // an uninstall): what to start is read again, a bounded number of times.
      if (++rereads > 5) return finish(1, Error::said(sayf("{} changed while it was starting. Try again.", name()), ErrGameBusy));
      --pass;
      continue;
    }
    if (started.failed) {
      // A game that played a while and then failed did start: the words say
      // how it ended, not that it didn't start.
      bool played = started.ran >= kStartNeeds;
      // (The window's card says how it ended from the first of these.)
      if (played && !started.err) {
        Event e;
        e.Message = sayf("{} {} stopped with an error ({}) after {}.", name(), current.Version, started.how, playedFor(started.ran));
        e.Stopped = StoppedAfterPlaying{started.how, playedFor(started.ran)};
        emit(std::move(e));
      } else
        logf("{} {} did not start well ({}).", name(), current.Version,
             started.err ? started.err->text() : fmt::format("exit code {}", started.code));
      auto back = rollback(scope, current);
      if (!back) return finish(1, back.error());
      if (*back) continue;
      // Repair helps only a version whose files are damaged: for one that is
      // whole, it would put the same failing version in place again.
      bool damaged = !VerifyInstall(platform::joinPath(versionsDir(*s), current.Dir)).empty();
      Error inner = Error::wrap(fmt::format("{} {} failed and {}{}", toLowerASCII(name()), current.Version, errNoPrevious.text(),
                                            damaged ? "; run `repair`" : "; its files are intact"),
                                errNoPrevious);
      bool stopped = played && !started.err;
      Words words =
          damaged && stopped
              ? sayf("{} {} stopped with an error ({}) after {}, and there's no earlier version to go back to. Repair the install.", name(),
                     current.Version, started.how, playedFor(started.ran))
          : damaged ? sayf("{} {} didn't start, and there's no earlier version to go back to. Repair the install.", name(), current.Version)
          : played  ? (stopped ? sayf("{} {} stopped with an error ({}) after {}, and there's no earlier version to go back to. Its files "
                                       "are intact: if it keeps happening, wait for a newer version, or contact support.",
                                      name(), current.Version, started.how, playedFor(started.ran))
                               : sayf("{} {} didn't start, and there's no earlier version to go back to. Its files are intact: if it "
                                       "keeps happening, wait for a newer version, or contact support.",
                                      name(), current.Version))
                    : sayf(
                          "{} {} didn't start, and there's no earlier version to go back to. Its files are intact, so repairing won't "
                           "help: wait for a newer version, or contact support.",
                          name(), current.Version);
      return finish(1, Error::said(std::move(words), inner));
    }
    return finish(started.code, started.err);
  }
}

}  // namespace tessaron::launcher
