/*
 * Looks through base, base.1, base.2 and so on for a folder that can be taken as it is, trying the
 * cheap tests before the full check of the files.
 */
#include "launcher/engine/ready_version.h"

#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

std::optional<std::string> readyVersion(const Scope& scope, const std::string& versions, std::string_view base, const State& record,
                                        std::uint64_t sequence, const std::string& packageSHA256) {
  auto named = [&](const std::string& dir) {
    return (record.Current && record.Current->Dir == dir) || (record.Previous && record.Previous->Dir == dir);
  };
  for (int n = 0;; ++n) {
    std::string dir(base);
    if (n > 0) dir += "." + std::to_string(n);
    std::string path = platform::joinPath(versions, dir);
    // The first name not taken ends the search, which is also how the loop stops.
    if (!platform::exists(path)) return std::nullopt;
    if (named(dir)) continue;
    auto rec = ReadInstall(path);
    if (!rec || rec->Sequence != sequence || rec->Package != packageSHA256) continue;
    // Its files were never flushed to the disk: only a check says they
    // survived whatever stopped the install.
    if (VerifyInstall(path, scope).empty() && !scope.cancelled()) return dir;
  }
}

}  // namespace tessaron::launcher
