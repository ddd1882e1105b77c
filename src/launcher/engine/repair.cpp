// Checking the installed versions against their install records, and
// reinstalling from the network when something is wrong (or when forced).
#include <fmt/format.h>

#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

Launcher::RepairResult Launcher::Repair(const Scope& scope, bool force) {
  RepairResult out;
  if (auto r = prepare(); !r) {
    out.err = r.error();
    return out;
  }
  auto guard = acquire(scope, lockPath(), kLockPatience, lockWaitNote());
  if (!guard) {
    out.err = guard.error();
    return out;
  }
  settleMove();
  auto end = begin("repair");
  auto finish = [&](std::optional<Error> err) {
    if (err) out.action.clear();
    out.err = err;
    end(err);
    return out;
  };
  stage("checking");

  State record;
  if (auto loaded = loadState(); loaded) {
    record = *loaded;
  } else {
    (void)platform::renameFile(platform::joinPath(Root, "state.json"), platform::joinPath(Root, "state.json.damaged"));
    out.problems.push_back(loaded.error().text());
  }
  if (auto r = takePlace(record); !r) return finish(r.error());
  std::string versions = versionsDir(record);
  // The version kept to go back to needn't hold what the current one holds exactly so.
  bool previousDamaged =
      record.Previous && !keptProblems(platform::joinPath(versions, record.Previous->Dir),
                                       record.Current ? platform::joinPath(versions, record.Current->Dir) : "", keptIndexes(record), scope)
                              .empty();
  if (scope.cancelled()) return finish(scope.err());
  if (previousDamaged) {
    logf("The previous version is damaged and is dropped.");
    record.Previous.reset();
    out.action = "dropped-previous";
    if (auto r = saveState(record); !r) return finish(r.error());
    prune(record);
  }
  if (record.Current) {
    for (auto& p : VerifyInstall(platform::joinPath(versions, record.Current->Dir), scope)) out.problems.push_back(std::move(p));
    if (scope.cancelled()) return finish(scope.err());
  } else {
    out.problems.push_back("nothing is installed");
  }
  if (out.problems.empty() && !force) {
    cur.version = record.Current->Version;
    logf("{} {} is intact.", name(), record.Current->Version);
    if (out.action.empty()) out.action = "healthy";
    return finish(std::nullopt);
  }

  for (const auto& p : out.problems) logf("Problem: {}", p);
  auto fetched = fetchRelease(scope);
  if (!fetched) return finish(fetched.error());
  // The release on offer is one that failed here and was gone back from:
  // installing it in place of the damaged version would only fail again. The
  // installed version is repaired from its own package, named by its own
  // release file kept at install, while the server still has it.
  if (record.Current && !out.problems.empty() && fetched->manifest.Sequence != record.Current->Sequence &&
      record.isBad(fetched->manifest.Sequence)) {
    const Install current = *record.Current;
    if (auto own = keptRelease(current)) {
      const Package& pkg = own->manifest.Packages.at(platform());
      cur.version = current.Version;
      logf("Repairing {} {} from its own package: {} didn't start here.", name(), current.Version, fetched->manifest.Version);
      auto r = install(scope, record, own->keyID, true, own->manifest, pkg, own->text);
      if (r) {
        out.action = "reinstalled";
        return finish(std::nullopt);
      }
      const auto* status = as<httpStatusError>(r.error());
      if (!status || (status->Status != 404 && status->Status != 410)) return finish(r.error());
      logf("{} {}'s package is no longer on the server: {}", name(), current.Version, r.error().text());
    } else {
      logf("{} {}'s own release file can't be used: {}", name(), current.Version, own.error().text());
    }
    if (!force) {
      Error inner = withDetail(ErrOnlyFailedOnOffer, fmt::format("release {} failed here; {} {}'s package can't be had",
                                                                 fetched->manifest.Sequence, toLowerASCII(name()), current.Version));
      return finish(Error::said(sayf("{} {} can't be repaired from its own package, and the only version on offer, {}, didn't "
                                     "start on this computer. Repair with -force to install {} anyway, or wait for a newer one.",
                                     name(), current.Version, fetched->manifest.Version, fetched->manifest.Version),
                                inner));
    }
  }
  const Manifest& m = fetched->manifest;
  cur.version = m.Version;
  auto pkg = accept(record, fetched->keyID, m);
  if (!pkg) return finish(pkg.error());
  if (record.Current && record.Current->Sequence > m.Sequence && !dropped(record.Current, record))
    return finish(withDetail(ErrDowngrade, fmt::format("release {}, installed {}", m.Sequence, record.Current->Sequence)));
  bool replace = record.Current && record.Current->Sequence == m.Sequence;
  // A damaged version is not kept to go back to; installing over it leaves no previous version at all.
  if (record.Current && !replace && !out.problems.empty()) record.Current.reset();
  if (auto r = install(scope, record, fetched->keyID, replace, m, *pkg, fetched->text); !r) return finish(r.error());
  out.action = "reinstalled";
  return finish(std::nullopt);
}

}  // namespace tessaron::launcher
