/*
 * Each session is added by reading the kept record, summing and writing the whole file again, so a
 * missing or unusable record counts as zero and the total starts over.
 */
#include "launcher/engine/playtime.h"

#include <fmt/format.h>

#include <filesystem>

#include "common/json.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

std::string pathIn(const std::string& root) { return platform::joinPath(root, kPlaytimeName); }

}  // namespace

std::optional<Playtime> readPlaytime(const std::string& root) {
  auto text = platform::readFile(pathIn(root), 4096);
  if (!text || text->size() > 4096) return std::nullopt;
  Playtime p;
  if (!json::read(*text, p) || p.Seconds < 0) return std::nullopt;
  return p;
}

Status addPlaytime(const std::string& root, std::chrono::milliseconds ran, SysTime end) {
  Playtime p = readPlaytime(root).value_or(Playtime{});
  // Whole seconds only: 90,700 ms adds 90, and a negative time adds nothing.
  p.Seconds += std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ran).count());
  p.LastPlayed = formatRFC3339(std::chrono::floor<std::chrono::seconds>(end));
  return platform::writeFileAtomic(pathIn(root), fmt::format("{{\"seconds\": {}, \"last_played\": \"{}\"}}\n", p.Seconds, p.LastPlayed));
}

void forgetPlaytime(const std::string& root) {
  std::error_code ec;
  std::filesystem::remove(platform::fsPath(pathIn(root)), ec);
}

std::string playedWords(std::int64_t seconds) {
  if (seconds < 60) return "less than a minute";
  if (seconds < 3600) return fmt::format("{} min", seconds / 60);
  // Rounded to the nearest hour with halves going up: 5,399 s gives 1 h, 5,400 s gives 2 h.
  // Minutes above round down.
  return fmt::format("{} h", (seconds + 1800) / 3600);
}

}  // namespace tessaron::launcher
