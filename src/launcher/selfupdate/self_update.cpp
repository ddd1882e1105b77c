#include "launcher/selfupdate/self_update.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "common/cleanup.h"
#include "common/rfc3339.h"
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

Error cantStage(const std::string& folder, const Error& cause) {
  if (is(cause, platform::ErrDiskFull))
    return Error::wrap(fmt::format("there's no room left on the disk for the new launcher beside this one ({}). Free some space, and the "
                                   "launcher updates itself at a later start",
                                   folder),
                       cause);
  if (is(cause, platform::ErrPermission)) return cantWrite(folder);
  return Error::wrap(fmt::format("the new launcher could not be put beside this one ({})", cause.text()), cause);
}

// What an update killed on its way left behind: its unpacking folders under
// `self`, a kept build on its way back beside the program, and a staged copy
// no record names. Only called with the update lock held, when none of them
// can be in use.
void removeLeftovers(const SelfHost& host, const Result<SelfState>& state) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(platform::fsPath(selfFile(host.Root, "")), ec)) {
    std::string name = platform::fsText(e.path().filename());
    if (name.starts_with("staging-") && name.size() > 8 && name.find_first_not_of("0123456789", 8) == std::string::npos)
      removeTree(platform::fsText(e.path()));
  }
  removeSelfCopy(besidePath(host.Self, ".back"));
  if (state && !state->Pending) removeSelfCopy(besidePath(host.Self, ".new"));
}

}  // namespace

Status replaceSelf(const SelfHost& host, const Scope& scope, SelfState& state, const LauncherPackage& entry) {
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
  if (!keptDigest)
    return failure(Error::wrap(fmt::format("the running launcher could not be kept ({})", keptDigest.error().text()), keptDigest.error()));
  // The copy the record names now goes only once the record naming the new
  // one is saved.
  std::optional<std::string> earlierKept;
  if (state.Kept && state.Kept->File != kept) earlierKept = state.Kept->File;
  state.Kept = SelfKept{host.Build, *keptDigest, kept, ""};

  std::string staged = besidePath(target, ".new");
  auto stagedDigest = copyProgram(program, staged, *mode | 0100);
  if (!stagedDigest) {
    removeSelfCopy(staged);
    return failure(cantStage(folder, stagedDigest.error()));
  }
  if (*stagedDigest != file->SHA256) {
    removeSelfCopy(staged);
    return failure(withDetail(ErrHashMismatch, "the staged launcher"));
  }
  state.Pending = SelfPending{.Build = entry.Build, .SHA256 = *stagedDigest, .Staged = staged, .Target = target};
  if (!host.System.handoverByStart) {
    // This very process becomes the trial: its id and start stay the same.
    state.Pending->TrialPID = static_cast<std::uint64_t>(host.System.pid);
    if (host.System.startStamp) state.Pending->TrialStart = host.System.startStamp(host.System.pid).value_or(0);
    state.Pending->TrialSince = formatRFC3339(std::chrono::floor<std::chrono::seconds>(sysNow()));
  }
  if (auto r = saveSelf(host.Root, state); !r) {
    removeSelfCopy(staged);
    return r;
  }
  if (earlierKept) removeSelfCopy(selfFile(host.Root, *earlierKept));

  auto env = envWith(host.System.environment(), kSelfTrialVar, std::to_string(entry.Build));
  host.stage("starting",
             N_("Starting the new launcher. If it closes straight away, start Morvale again: the current launcher carries on."));
  // The hand-over runs no clean-up of this process, so the archive and the
  // unpacked files go first.
  removeTree(finished);
  removeTree(staging);
  // The program file keeps the running build until the new one is running
  // and moves itself over it, so a build that can't start on this computer
  // never takes the launcher's place. The update lock is not passed across
  // (whatever a broken build starts would keep it): the trial takes it
  // itself, and a later start ends a trial that never takes over.
  auto started = handOver(host, staged, std::move(env));
  if (started) return failure(ErrHandedOver);
  state.addBad(entry.Build);
  dropPending(host, state, staged);
  return failure(cantStart(started.error()));
}

Status selfUpdate(const SelfHost& host, const Scope& scope, const SelfLock&, const Manifest& m) {
  if (!host.enabled()) return {};
  auto loaded = loadSelf(host.Root);
  removeLeftovers(host, loaded);
  auto it = m.Launchers.find(host.Platform);
  if (it == m.Launchers.end() || it->second.Build <= host.Build) return {};
  const LauncherPackage& entry = it->second;
  if (!entry.App.empty()) {
    host.logf("A newer launcher (build {}) is offered as an app, and this one is not in one, so it carries on.", entry.Build);
    return {};
  }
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
  if (installedByPackage(host.Self)) {
    host.logf(Words(kUpdateThePackage));
    return {};
  }
  SelfEnd end = host.Begin ? host.Begin("launcher-update") : SelfEnd([](const std::optional<Error>&) {});
  host.stage("checking", sayf("Updating the launcher first (version {} to {}).", host.Build, entry.Build));
  auto r = replaceSelf(host, scope, state, entry);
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
