#include <charconv>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"

namespace tessaron::platform {

namespace {

// The process id in a name tempNameFor made ("NAME.tmp-PID-N"); 0 for any other name.
int tempOwner(std::string_view name) {
  auto at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = name.substr(at + 5);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  int pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return 0;
  unsigned n = 0;
  auto [end2, ec2] = std::from_chars(rest.data() + dash + 1, rest.data() + rest.size(), n);
  if (ec2 != std::errc() || end2 != rest.data() + rest.size()) return 0;
  return pid;
}

}  // namespace

void removeStaleTemps(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fsPath(dir), ec)) {
    int pid = tempOwner(fsText(e.path().filename()));
    std::error_code tc;
    if (pid == 0 || !e.is_regular_file(tc) || e.is_symlink(tc) || processAlive(pid)) continue;
    fs::remove(e.path(), tc);
  }
}

}  // namespace tessaron::platform
