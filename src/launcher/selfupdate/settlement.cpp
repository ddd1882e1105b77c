#include "launcher/selfupdate/settlement.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "common/rfc3339.h"
#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/selfupdate/handover.h"
#include "launcher/selfupdate/program_files.h"
#include "platform/files.h"
#include "platform/handover.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// The trial's waiting lock, in the folder `self`.
constexpr const char* kTrialWaiting = "trial.lock";

struct Handshake {
  std::string trial, swapped, lock, parent;
};

// Read once and removed at once, whatever they say, so that neither a game
// nor a later launcher inherits them.
Handshake takeHandshake(const SelfSystem& sys) {
  Handshake h;
  auto take = [&](const char* name, std::string& into) {
    into = sys.getEnv(name).value_or("");
    sys.unsetEnv(name);
  };
  take(kSelfTrialVar, h.trial);
  take(kSelfSwappedVar, h.swapped);
  take(kSelfLockVar, h.lock);
  take(kSelfParentVar, h.parent);
  return h;
}

void afterParent(const SelfHost& host, const std::string& parent, bool trial) {
  auto pid = parseUint64(parent);
  if (pid && *pid > 0 && *pid <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    if (auto r = host.System.waitForExit(static_cast<int>(*pid), host.System.parentWait); !r)
      host.logf("The launcher before this one is still running ({}); this one carries on.", r.error().text());
  }
  // On a trial start the `.old` copy may be the very program that started it.
  if (!trial) removeSelfCopy(besidePath(host.Self, ".old"));
}

// The lock a swapping launcher passed across, taken up again: it must be the
// data folder's lock file, and this process must hold its lock.
SelfLock adoptLock(const SelfHost& host, const std::string& value) {
  auto fd = parseUint64(value);
  if (!fd || *fd > 1 << 20) return nullptr;
  auto file = platform::LockFile::adopt(static_cast<int>(*fd), platform::joinPath(host.Root, "lock"));
  if (!file) return nullptr;
  auto lock = std::make_shared<platform::LockFile>(std::move(*file));
  auto held = lock->tryLock();
  if (!held || !*held) return nullptr;
  return lock;
}

std::string handBack(const SelfHost& host, const SelfLock& lock, const std::string& path) {
  releaseSelfLock(lock);
  if (auto r = handOver(host, path, host.System.environment()); !r)
    host.logf("Start Morvale again: the earlier launcher carries on ({}).", r.error().text());
  return "handed-back";
}

std::optional<SelfStart> finishSwap(const SelfHost& host, const SelfLock& lock, const Result<SelfState>& record) {
  if (record && record->Installed && record->Installed->Unconfirmed && record->Installed->Build == host.Build &&
      platform::sameFile(record->Installed->Target, host.Self)) {
    host.logf("The launcher is now build {}.", host.Build);
    return SelfStart{"took-over", lock, record->Installed->Target};
  }
  releaseSelfLock(lock);
  return std::nullopt;
}

// A trial that could not take the update lock gives the work back to the
// build at the launcher's place, which writes this one off.
std::optional<SelfStart> withoutLock(const SelfHost& host, bool trial) {
  auto record = loadSelf(host.Root);
  if (!trial || !record || !record->Pending || !platform::sameFile(host.Self, record->Pending->Staged)) return std::nullopt;
  host.logf("The new launcher could not take the update lock, so the earlier one carries on.");
  const SelfPending& p = *record->Pending;
  return SelfStart{handBack(host, nullptr, runPath(p.Target, p.OldProgram)), nullptr, ""};
}

std::optional<SelfStart> finishTrial(const SelfHost& host) {
  Handshake h = takeHandshake(host.System);
  bool trial = !h.trial.empty(), swapped = !h.swapped.empty();
  if (!h.parent.empty()) afterParent(host, h.parent, trial);
  if (!trial && !swapped) return std::nullopt;
  SelfLock lock;
  // While it waits for the update lock, a trial started in this process's
  // stead holds its own small lock, so that a later start sees it alive and
  // waiting (another launcher may hold the update lock for a download) and
  // never takes it for a trial that hangs.
  platform::LockFile waiting;
  std::string waitingPath = selfFile(host.Root, kTrialWaiting);
  struct EndWaiting {
    platform::LockFile& file;
    const std::string& path;
    ~EndWaiting() {
      if (file.fd() < 0) return;
      std::error_code ec;
      fs::remove(platform::fsPath(path), ec);
      file.close();
    }
  } endWaiting{waiting, waitingPath};
  if (host.System.handoverByStart || (trial && h.lock.empty())) {
    if (trial && !host.System.handoverByStart)
      if (auto f = platform::LockFile::open(waitingPath); f && f->tryLock().value_or(false)) waiting = std::move(*f);
    // The trial takes the lock itself; it is not the player's to cancel.
    auto take = host.TrialLock ? host.TrialLock : host.Lock;
    if (take)
      if (auto l = take(Scope{})) lock = *l;
  } else {
    // Started in this process's stead with the held lock passed across (as
    // earlier builds hand over, and as a swap does).
    lock = adoptLock(host, h.lock);
  }
  if (!lock) return withoutLock(host, trial);
  auto record = loadSelf(host.Root);
  if (swapped) return finishSwap(host, lock, record);
  if (!record || !record->Pending) {
    releaseSelfLock(lock);
    return std::nullopt;
  }
  SelfState state = *record;
  const SelfPending p = *state.Pending;
  if (p.Build != host.Build || !platform::sameFile(host.Self, p.Staged)) {
    host.logf("This launcher is build {}, not the build {} the release names, so it does not take over.", host.Build, p.Build);
    return SelfStart{handBack(host, lock, runPath(p.Target, p.OldProgram)), nullptr, ""};
  }
  if (!p.Program.empty()) {
    host.logf("The new launcher could not take the old one's place (an app is swapped on macOS only).");
    return SelfStart{handBack(host, lock, runPath(p.Target, p.OldProgram)), nullptr, ""};
  }
  if (auto r = replaceFile(host.System, p.Staged, p.Target); !r) {
    host.logf("The new launcher could not take the old one's place ({}).", r.error().text());
    return SelfStart{handBack(host, lock, p.Target), nullptr, ""};
  }
  (void)platform::syncDir(programFolder(p.Target));
  state.Installed = SelfInstall{p.Build, p.SHA256, p.Target, "", true};
  state.Pending.reset();
  saveSelfSaying(host, state);
  host.logf("The launcher is now build {}.", p.Build);
  return SelfStart{"took-over", lock, p.Target};
}

// Whether the process a pending record names is still that trial: the same
// process (its id and its start) still running the staged program. This
// process never is: it was handed the work back, or never had it.
bool trialRuns(const SelfHost& host, const SelfPending& p) {
  if (p.TrialPID == 0 || p.TrialStart == 0 || p.TrialPID > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  int pid = static_cast<int>(p.TrialPID);
  if (pid == host.System.pid || !host.System.startStamp || !host.System.runs) return false;
  auto stamp = host.System.startStamp(pid);
  return stamp && *stamp == p.TrialStart && host.System.runs(pid, p.Staged);
}

// Whether a running trial is still within its time to take over. A record
// whose time can't be read, or lies ahead (a clock set back), has none left.
bool trialTimeLeft(const SelfHost& host, const SelfPending& p) {
  auto since = parseRFC3339(p.TrialSince);
  if (!since) return false;
  auto elapsed = sysNow() - *since;
  return elapsed >= Duration(0) && elapsed < host.System.trialWait;
}

// Whether a trial holds its waiting lock: it is running and waiting for the
// update lock. A waiting lock nobody holds is left over, and goes.
bool trialWaitsForLock(const SelfHost& host) {
  std::string path = selfFile(host.Root, kTrialWaiting);
  if (!platform::exists(path)) return false;
  auto f = platform::LockFile::open(path);
  if (!f) return false;
  auto free = f->tryLock();
  if (free && *free) {
    std::error_code ec;
    fs::remove(platform::fsPath(path), ec);
  }
  return free && !*free;
}

enum class Settled { Done, Keep, Wait };

// A pending build found by an ordinary start: it reached the target, or its
// trial is still starting (the caller waits), or it is still in use by a
// running trial, or it never started (a trial that hung is ended first).
Settled settlePending(const SelfHost& host, SelfState& state) {
  SelfPending p = *state.Pending;
  state.Pending.reset();
  // A trial still running has not taken over (it would have, under the lock
  // this start holds): it gets its time, and more while it waits for the
  // lock; past that it is ended, unless it can't be.
  if (trialRuns(host, p)) {
    if (trialWaitsForLock(host) || trialTimeLeft(host, p)) {
      state.Pending = p;
      return Settled::Wait;
    }
    int pid = static_cast<int>(p.TrialPID);
    auto killed = host.System.kill ? host.System.kill(pid, [&] { return trialRuns(host, p); }) : Result<bool>(false);
    if (!killed) {
      host.logf("The new launcher (build {}) has not taken over and could not be stopped ({}); this one carries on.", p.Build,
                killed.error().text());
      state.Pending = p;
      return Settled::Keep;
    }
    if (*killed) {
      if (host.System.waitForExit) (void)host.System.waitForExit(pid, std::chrono::seconds(5));
      host.logf("The new launcher (build {}) did not take over within {}, so it was stopped.", p.Build,
                formatDuration(host.System.trialWait));
    }
  }
  // The pending digest at the place is the new build, unless this very
  // program is at the place and is another build: then the package held a
  // program that is not the build the release names, and it never took over.
  bool otherBuildHere = host.Build != p.Build && platform::sameFile(host.Self, p.Target);
  if (auto h = selfHash(p.Target); h && *h == p.SHA256 && !otherBuildHere) {
    removeSelfCopy(p.Staged);
    state.Installed = SelfInstall{p.Build, p.SHA256, p.Target, p.Program, true};
    saveSelfSaying(host, state);
    return Settled::Done;
  }
  removeSelfCopy(p.Staged);
  if (host.System.handoverByStart && platform::exists(p.Staged)) {
    state.Pending = p;
    return Settled::Keep;
  }
  state.addBad(p.Build);
  saveSelfSaying(host, state);
  host.usage({host.Build, p.Build, "did_not_start", std::nullopt});
  host.logf("The new launcher (build {}) did not start, so this one carries on. It won't try that build again; a newer one will be tried.",
            p.Build);
  return Settled::Done;
}

// This build took the launcher's place and ended before it was confirmed:
// it is never tried again, and the kept build comes back when it can.
std::string goBack(const SelfHost& host, SelfState& state, const SelfLock& lock) {
  const SelfInstall in = *state.Installed;
  state.addBad(in.Build);
  state.Installed->Unconfirmed = false;
  saveSelfSaying(host, state);
  std::string reason;
  if (!state.Kept || state.Kept->Build >= in.Build) {
    reason = "no earlier one is kept";
  } else if (state.Kept->Program.empty() != in.Program.empty()) {
    reason = "the earlier one kept is not the same kind of launcher";
  } else {
    const SelfKept kept = *state.Kept;
    std::string keptPath = selfFile(host.Root, kept.File);
    // A record naming a file outside `self/kept` is damaged: what it names is
    // never copied over the program file.
    auto digest =
        keptFileName(kept.File) ? selfHash(keptPath) : Result<std::string>(failure(Error::make("the kept copy is not in its folder")));
    if (!digest || *digest != kept.SHA256) {
      reason = "the earlier one kept is damaged";
    } else {
      std::string back = besidePath(in.Target, ".back");
      removeSelfCopy(back);
      Status moved;
      if (auto copied = copyProgram(keptPath, back, 0755); !copied)
        moved = failure(copied.error());
      else if (*copied != kept.SHA256)
        moved = failure(ErrHashMismatch);
      else if (!kept.Program.empty())
        moved = failure(Error::make("an app is swapped on macOS only"));
      else
        moved = putBack(host.System, back, in.Target);
      if (!moved) {
        removeSelfCopy(back);
        reason = fmt::format("the earlier one could not be put back ({})", moved.error().text());
      } else {
        (void)platform::syncDir(programFolder(in.Target));
        state.Installed = SelfInstall{kept.Build, kept.SHA256, in.Target, kept.Program, false};
        state.Kept.reset();
        saveSelfSaying(host, state);
        removeSelfCopy(keptPath);
        host.usage({kept.Build, in.Build, "went_back", std::nullopt});
        host.logf(
            "The new launcher (build {}) did not finish starting, so the earlier one (build {}) is back. It won't try that build again; a "
            "newer one will be tried.",
            in.Build, kept.Build);
        return handBack(host, lock, runPath(in.Target, kept.Program));
      }
    }
  }
  host.usage({state.Kept ? state.Kept->Build : 0, in.Build, "did_not_start", std::nullopt});
  host.logf(
      "This launcher (build {}) did not finish starting last time and {}. If it keeps failing, get a new launcher from the page you "
      "downloaded this one from.",
      in.Build, reason);
  return "";
}

bool onTrial(const SelfState& s, std::uint64_t build) { return s.Installed && s.Installed->Unconfirmed && s.Installed->Build == build; }

}  // namespace

// The build now running took the launcher's place: reported from the build
// it replaced, which the record keeps.
void usageTookOver(const SelfHost& host) {
  if (!host.Usage) return;
  auto record = loadSelf(host.Root);
  host.usage({record && record->Kept ? record->Kept->Build : 0, host.Build, "updated", std::nullopt});
}

SelfStart StartSelf(const SelfHost& host, const Scope& scope) {
  if (auto settled = finishTrial(host)) {
    if (settled->outcome == "took-over") usageTookOver(host);
    return *settled;
  }
  if (!host.enabled()) return {};
  bool toldWait = false;
  for (;;) {
    auto first = loadSelf(host.Root);
    if (!first || !(first->Pending || (first->Installed && first->Installed->Unconfirmed))) return {};
    if (!host.Lock) return {};
    auto lock = host.Lock(scope);
    if (!lock) return {};
    struct Release {
      SelfLock lock;
      ~Release() { releaseSelfLock(lock); }
    } release{*lock};
    auto record = loadSelf(host.Root);
    if (!record) return {};
    SelfState state = *record;
    if (state.Pending) {
      auto settled = settlePending(host, state);
      if (settled == Settled::Keep) return {};
      if (settled == Settled::Wait) {
        // The trial needs the lock to take over: let it go while waiting.
        if (!toldWait)
          host.logf("The new launcher (build {}) is starting; this start waits for it (at most {}).", state.Pending->Build,
                    formatDuration(host.System.trialWait));
        toldWait = true;
        releaseSelfLock(release.lock);
        release.lock.reset();
        if (host.System.sleep) host.System.sleep(std::chrono::milliseconds(200));
        if (scope.cancelled()) return {};
        continue;
      }
    }
    if (onTrial(state, host.Build) && platform::sameFile(state.Installed->Target, host.Self))
      return {goBack(host, state, *lock), nullptr, ""};
    return {};
  }
}

void confirmSelf(const SelfHost& host, const Scope& scope) {
  if (!host.enabled() || !host.Lock) return;
  auto first = loadSelf(host.Root);
  if (!first || !onTrial(*first, host.Build)) return;
  auto lock = host.Lock(scope);
  if (!lock) return;
  confirmSelfLocked(host);
  releaseSelfLock(*lock);
}

void confirmSelfLocked(const SelfHost& host) {
  if (!host.enabled()) return;
  auto record = loadSelf(host.Root);
  if (!record || !onTrial(*record, host.Build)) return;
  SelfState state = *record;
  state.Installed->Unconfirmed = false;
  saveSelfSaying(host, state);
}

}  // namespace tessaron::launcher
