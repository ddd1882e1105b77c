// Which installed versions are still trusted, and clearing out what the record
// no longer names.
#include <filesystem>

#include "launcher/engine/launcher.h"
#include "launcher/engine/running_games.h"
#include "launcher/engine/state.h"
#include "platform/files.h"

namespace tessaron::launcher {

bool Launcher::dropped(const std::optional<Install>& install, const State& record) const {
  if (!install) return false;
  if (!install->Key.empty()) {
    std::string id = install->Key.substr(0, install->Key.find(':'));
    std::string want = keyText(trustKeys(), id);
    return want.empty() || want != install->Key;
  }
  return install->Sequence > std::max(record.Floor(trustKeys()), MinSequence);
}

void Launcher::prune(const State& record) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A version a game still plays from stays until it has ended; the
  // launcher that started it (or a later prune) removes it then.
  auto playing = RunningGames(Root).inUse();
  for (const auto& entry : fs::directory_iterator(platform::fsPath(versionsDir(record)), ec)) {
    std::string name = entry.path().filename().string();
    if ((record.Current && record.Current->Dir == name) || (record.Previous && record.Previous->Dir == name)) continue;
    if (playing.contains(name)) continue;
    std::error_code rc;
    fs::remove_all(entry.path(), rc);
  }
  for (const auto& entry : fs::directory_iterator(platform::fsPath(downloadsDir(record)), ec)) {
    std::error_code rc;
    if (!entry.is_directory(rc)) fs::remove(entry.path(), rc);
  }
  // The release files (and chunk indexes) kept are those of the versions kept.
  for (const auto& entry : fs::directory_iterator(platform::fsPath(platform::joinPath(Root, "releases")), ec)) {
    auto keeps = [&](const std::optional<Install>& v) {
      return v && (platform::fsPath(keptReleasePath(v->Sequence)).filename() == entry.path().filename() ||
                   platform::fsPath(keptIndexPath(v->Sequence)).filename() == entry.path().filename());
    };
    if (keeps(record.Current) || keeps(record.Previous)) continue;
    std::error_code rc;
    fs::remove(entry.path(), rc);
  }
}

}  // namespace tessaron::launcher
