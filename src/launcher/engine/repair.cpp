// Checking the installed versions against their install records, and
// reinstalling from the network when something is wrong (or when forced).
#include <fmt/format.h>

#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

Launcher::RepairResult Launcher::Repair(const Scope& scope, bool force) {
  RepairResult out;
  if (auto r = prepare(); !r) {
    out.err = r.error();
    return out;
  }
  auto guard = acquire(scope, lockPath());
  if (!guard) {
    out.err = guard.error();
    return out;
  }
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
  std::string versions = platform::joinPath(Root, "versions");
  if (record.Previous && !VerifyInstall(platform::joinPath(versions, record.Previous->Dir)).empty()) {
    logf("The previous version is damaged and is dropped.");
    record.Previous.reset();
    out.action = "dropped-previous";
    if (auto r = saveState(record); !r) return finish(r.error());
    prune(record);
  }
  if (record.Current) {
    for (auto& p : VerifyInstall(platform::joinPath(versions, record.Current->Dir))) out.problems.push_back(std::move(p));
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
  const Manifest& m = fetched->manifest;
  cur.version = m.Version;
  auto pkg = accept(record, fetched->keyID, m);
  if (!pkg) return finish(pkg.error());
  if (record.Current && record.Current->Sequence > m.Sequence && !dropped(record.Current, record))
    return finish(withDetail(ErrDowngrade, fmt::format("release {}, installed {}", m.Sequence, record.Current->Sequence)));
  bool replace = record.Current && record.Current->Sequence == m.Sequence;
  // A damaged version is not kept to go back to; installing over it leaves no previous version at all.
  if (record.Current && !replace && !out.problems.empty()) record.Current.reset();
  if (auto r = install(scope, record, fetched->keyID, replace, m, *pkg); !r) return finish(r.error());
  out.action = "reinstalled";
  return finish(std::nullopt);
}

}  // namespace tessaron::launcher
