#include "launcher/selfupdate/self_update.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "common/cleanup.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"
#include "launcher/release/crypto.h"
#include "launcher/selfupdate/handover.h"
#include "launcher/selfupdate/program_files.h"
#include "launcher/transfer/unpack.h"
#include "platform/files.h"
#include "platform/handover.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

std::string randomDigits() {
  std::string out;
  for (unsigned char c : randomBytes(8)) out += static_cast<char>('0' + c % 10);
  return out;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(platform::fsPath(path), ec);
}

// A file made and removed at once shows that the folder can be written.
Status probeFolder(const std::string& dir) {
  std::string probe = platform::joinPath(dir, ".tessaron-launcher-check-" + randomDigits());
  {
    std::ofstream f(platform::fsPath(probe), std::ios::binary | std::ios::trunc);
    if (!f) return failure(cantWrite(dir));
  }
  std::error_code ec;
  fs::remove(platform::fsPath(probe), ec);
  return {};
}

Error cantStart(const Error& cause) {
  return Error::said(
      "The new launcher can't start on this computer, so it won't be tried again.",
      Error::make(fmt::format("the new launcher can't start on this computer ({}), and that build won't be tried again", cause.text())));
}

// Puts the kept build back at the target after a swap whose hand-over failed.
void restoreKept(const SelfHost& host, const SelfState& state, const std::string& target) {
  if (!state.Kept) return;
  std::string back = besidePath(target, ".back");
  removeSelfCopy(back);
  auto copied = copyProgram(selfFile(host.Root, state.Kept->File), back, 0755);
  Status moved = copied ? putBack(host.System, back, target) : Status(failure(copied.error()));
  if (!moved) {
    removeSelfCopy(back);
    host.logf("The earlier launcher could not be put back ({}).", moved.error().text());
    return;
  }
  (void)platform::syncDir(programFolder(target));
}

// The swap on a system that lets a running program's file be replaced: the
// new build takes the target's place now, the record says it is on trial,
// and the process becomes the new build with the held lock passed across.
Status swapAndHandOver(const SelfHost& host, const SelfLock& lock, SelfState& state, std::uint64_t build, std::vector<std::string> env) {
  const SelfPending pending = *state.Pending;
  std::optional<SelfInstall> before = state.Installed;
  if (!lock) {
    dropPending(host, state, pending.Staged);
    return failure(Error::make("the update lock can't be handed to the new launcher"));
  }
  if (auto r = replaceFile(host.System, pending.Staged, pending.Target); !r) {
    dropPending(host, state, pending.Staged);
    return failure(cantWrite(programFolder(pending.Target)));
  }
  (void)platform::syncDir(programFolder(pending.Target));
  state.Installed = SelfInstall{build, pending.SHA256, pending.Target, "", true};
  state.Pending.reset();
  auto undo = [&](const Error& err, bool bad) -> Status {
    restoreKept(host, state, pending.Target);
    state.Installed = before;
    if (bad) state.addBad(build);
    saveSelfSaying(host, state);
    return failure(err);
  };
  if (auto r = saveSelf(host.Root, state); !r) return undo(r.error(), false);
  if (auto r = lock->keepAcrossExec(true); !r) return undo(r.error(), false);
  env = envWith(std::move(env), kSelfSwappedVar, "1");
  env = envWith(std::move(env), kSelfLockVar, std::to_string(lock->fd()));
  auto started = handOver(host, pending.Target, std::move(env));
  if (started) return failure(ErrHandedOver);
  (void)lock->keepAcrossExec(false);
  return undo(cantStart(started.error()), true);
}

}  // namespace

Status replaceSelf(const SelfHost& host, const Scope& scope, const SelfLock& lock, SelfState& state, const LauncherPackage& entry) {
  const std::string target = host.Self;
  const std::string folder = programFolder(target);
  auto mode = platform::fileMode(target);
  if (!mode) return failure(mode.error());
  if (auto r = probeFolder(folder); !r) return r;
  if (platform::isFolder(target)) return failure(Error::make("an app is swapped on macOS only"));
  if (entry.Exec.find('/') != std::string::npos)
    return failure(withDetail(ErrUnsafePackage, "a launcher package holds one program at its top"));
  if (auto base = parseURL(host.ManifestURL); !base) return failure(base.error());
  auto address = resolveAgainst(host.ManifestURL, entry.URL);
  if (!address) return failure(address.error());

  host.stage("downloading", "", entry.Size);
  std::string downloads = platform::joinPath(host.Root, "downloads");
  if (auto r = platform::makeDirs(downloads, 0755); !r) return r;
  std::string part = platform::joinPath(downloads, "launcher-" + entry.SHA256 + ".part");
  std::string finished = platform::joinPath(downloads, "launcher-" + entry.SHA256 + ".tar.gz");
  if (auto r = host.fetcher.download(scope, *address, part, finished, entry); !r) return r;
  Cleanup dropArchive{[&] { removeTree(finished); }};

  if (auto r = platform::makeDirs(selfFile(host.Root, "kept"), 0755); !r) return r;
  std::string staging = selfFile(host.Root, "staging-" + randomDigits());
  if (auto r = platform::makeDirs(staging, 0755); !r) return r;
  Cleanup dropStaging{[&] { removeTree(staging); }};

  host.stage("unpacking");
  auto rec = unpack(finished, staging, entry);
  if (!rec) return failure(rec.error());
  auto file = std::find_if(rec->Files.begin(), rec->Files.end(), [&](const FileRecord& f) { return f.Path == entry.Exec; });
  if (file == rec->Files.end()) return failure(withDetail(ErrUnsafePackage, fmt::format("no program {}", quote(entry.Exec))));
  std::string program = platform::joinPath(staging, entry.Exec);

  std::string kept = keptName(target, host.Build);
  auto keptDigest = copyProgram(target, selfFile(host.Root, kept), 0755);
  if (!keptDigest) return failure(Error::make(fmt::format("the running launcher could not be kept ({})", keptDigest.error().text())));
  if (state.Kept && state.Kept->File != kept) removeSelfCopy(selfFile(host.Root, state.Kept->File));
  state.Kept = SelfKept{host.Build, *keptDigest, kept, ""};

  std::string staged = besidePath(target, ".new");
  auto stagedDigest = copyProgram(program, staged, *mode | 0100);
  if (!stagedDigest) {
    removeSelfCopy(staged);
    return failure(cantWrite(folder));
  }
  if (*stagedDigest != file->SHA256) {
    removeSelfCopy(staged);
    return failure(withDetail(ErrHashMismatch, "the staged launcher"));
  }
  state.Pending = SelfPending{entry.Build, *stagedDigest, staged, target, "", ""};
  if (auto r = saveSelf(host.Root, state); !r) {
    removeSelfCopy(staged);
    return r;
  }

  auto env = envWith(host.System.environment(), kSelfTrialVar, std::to_string(entry.Build));
  host.stage("starting", "Starting the new launcher. If it closes straight away, start Morvale again: the current launcher carries on.");
  // The hand-over runs no clean-up of this process, so the archive and the
  // unpacked files go first.
  removeTree(finished);
  removeTree(staging);
  if (!host.System.handoverByStart) return swapAndHandOver(host, lock, state, entry.Build, std::move(env));
  auto started = handOver(host, staged, std::move(env));
  if (started) return failure(ErrHandedOver);
  state.addBad(entry.Build);
  dropPending(host, state, staged);
  return failure(cantStart(started.error()));
}

Status selfUpdate(const SelfHost& host, const Scope& scope, const SelfLock& lock, const Manifest& m) {
  if (!host.enabled()) return {};
  auto it = m.Launchers.find(host.Platform);
  if (it == m.Launchers.end() || it->second.Build <= host.Build) return {};
  const LauncherPackage& entry = it->second;
  if (!entry.App.empty()) {
    host.logf("A newer launcher (build {}) is offered as an app, and this one is not in one, so it carries on.", entry.Build);
    return {};
  }
  auto loaded = loadSelf(host.Root);
  if (!loaded) return {};
  SelfState state = *loaded;
  if (state.isBad(entry.Build)) {
    host.logf("A newer launcher (build {}) did not start here earlier, so this one (build {}) carries on.", entry.Build, host.Build);
    return {};
  }
  if (host.System.handoverByStart && state.Pending) {
    host.logf("Another start is updating the launcher; this one carries on, and the next start uses the new one.");
    return {};
  }
  if (state.Installed && state.Installed->Build >= entry.Build) {
    if (auto h = selfHash(host.Self); h && *h == state.Installed->SHA256) {
      host.logf("Another start has just updated the launcher; this one carries on, and the next start uses it.");
      return {};
    }
  }
  SelfEnd end = host.Begin ? host.Begin("launcher-update") : SelfEnd([](const std::optional<Error>&) {});
  host.stage("checking", fmt::format("Updating the launcher first (version {} to {}).", host.Build, entry.Build));
  auto r = replaceSelf(host, scope, lock, state, entry);
  if (!r && !is(r.error(), ErrHandedOver)) {
    host.logf("The launcher did not update itself: {}. This launcher carries on.", selfWords(r.error()));
    if (!is(r.error(), ErrCancelled)) host.usage({host.Build, entry.Build, "failed", r.error()});
    end(r.error());
    return {};
  }
  end(r ? std::nullopt : std::optional<Error>(r.error()));
  return r;
}

}  // namespace tessaron::launcher
