/*
 * Builds on disk the tree that the launcher's engine works on, and reads back what the engine and
 * the test game leave there. A test lays versions, puts the returned Install records into a State
 * and saves it with writeState(), which doesn't check that the folders named exist.
 */
#include "support/version_fixture.h"

#include <filesystem>
#include <stdexcept>

#include "common/json.h"
#include "launcher/engine/launcher.h"
#include "support/temp_dir.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

launcher::Install layVersion(const std::string& root, const std::string& dir, const std::string& version, std::uint64_t sequence,
                             const std::string& behaviour, bool confirmed) {
  fs::path folder = fs::path(root) / "versions" / dir;
  fs::create_directories(folder / "bin");
  fs::copy_file(TEST_GAME_PATH, folder / "bin" / "game", fs::copy_options::overwrite_existing);
  writeText((folder / "behaviour.txt").string(), behaviour);
  launcher::Install i;
  i.Dir = dir;
  i.Version = version;
  i.Sequence = sequence;
  // Has the length of a SHA-256 in hex but is the same for each version laid here, so it can't
  // tell two versions apart.
  i.PackageSHA256 = std::string(64, 'a');
  i.Exec = "bin/game";
  i.Confirmed = confirmed;
  return i;
}

std::vector<std::string> keptProblems(const std::string& root, const std::string& versions, const launcher::State& s) {
  // Previous is dereferenced below, so this must come first; a missing Current is allowed and goes
  // on as an empty path.
  if (!s.Previous) return {};
  launcher::Launcher l;
  l.Root = root;
  return launcher::keptProblems(versions + "/" + s.Previous->Dir, s.Current ? versions + "/" + s.Current->Dir : "", l.keptIndexes(s));
}

void writeState(const std::string& root, const launcher::State& s) {
  fs::create_directories(root);
  writeText(root + "/state.json", launcher::encodeState(s));
}

launcher::State readState(const std::string& root) {
  launcher::State s;
  if (!json::read(readText(root + "/state.json"), s)) throw std::runtime_error("state.json does not read");
  return s;
}

std::string ranLog(const std::string& root, const std::string& dir) { return readText(root + "/versions/" + dir + "/ran.txt"); }

}  // namespace tessaron::testing
