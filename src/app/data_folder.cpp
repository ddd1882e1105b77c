/*
 * Works out two paths: the default data folder for a named system, and the program's own location.
 * The environment, home folder and executable lookups come in as functions, so the caller decides
 * what they answer.
 */
#include "app/data_folder.h"

#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::app {

namespace {
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

Result<std::string> rootFor(std::string_view system, const EnvReader& getenv, const HomeFinder& home, bool staging) {
  if (system == "windows") {
    std::string name = staging ? "Tessaron Launcher Staging" : "Tessaron Launcher";
    std::string v = getenv("LOCALAPPDATA").value_or("");
    // Accepts \\server\share or C:\Users; a relative path or a bare "C:" counts as not set.
    bool unc = v.size() > 2 && v[0] == '\\' && v[1] == '\\';
    bool drive = v.size() >= 3 && isLetter(v[0]) && v[1] == ':' && v[2] == '\\';
    if (!unc && !drive) return failure(Error::make("the user's local application data folder (LOCALAPPDATA) is not set"));
    while (!v.empty() && v.back() == '\\') v.pop_back();
    // Trailing backslashes are gone by now, so "C:\" gives "C:\Tessaron Launcher" with a single
    // separator.
    return v + "\\" + name;
  }
  if (system == "darwin") {
    std::string name = staging ? "Tessaron Launcher Staging" : "Tessaron Launcher";
    auto h = home();
    if (!h) return failure(h.error());
    return platform::joinPath(*h, "Library/Application Support/" + name);
  }
  std::string name = staging ? "tessaron-launcher-staging" : "tessaron-launcher";
  std::string xdg = getenv("XDG_DATA_HOME").value_or("");
  // A relative XDG_DATA_HOME is ignored, as it would move with the working directory.
  if (!xdg.empty() && xdg[0] == '/') return platform::joinPath(xdg, name);
  auto h = home();
  if (!h) return failure(h.error());
  return platform::joinPath(*h, ".local/share/" + name);
}

std::string resolveSelf(const std::function<std::string()>& executable, const std::vector<std::string>& argv) {
  std::string path = executable();
  if (path.empty() && !argv.empty() && !argv[0].empty() && argv[0][0] == '/') path = argv[0];
  if (path.empty()) return {};
  // A path that can't be resolved is still answered, unresolved.
  return platform::realPath(path).value_or(path);
}

}  // namespace tessaron::app
