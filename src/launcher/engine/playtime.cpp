/*
 * Keeps a game's playtime as one small JSON file. Adding a stretch takes a lock, reads the file,
 * takes off what other sessions already counted, merges the stretch into the kept list and writes
 * everything back atomically. The reading, adding and writing must stay under that one lock, or
 * two sessions could overwrite each other's time. Reading for display takes no lock and gives
 * nothing for a missing or damaged file.
 */
#include "launcher/engine/playtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/scope.h"
#include "launcher/engine/update_lock.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace {

// Room for the counters and the stretches kept; a longer file is not ours.
constexpr std::size_t kPlaytimeLimit = 16 << 10;
// The stretches kept: enough for the sessions that can still overlap.
constexpr std::size_t kCountedKept = 32;

std::string pathIn(const std::string& root) { return platform::joinPath(root, kPlaytimeName); }

enum class Read { Missing, Damaged, Good };

// Missing and damaged are told apart because adding starts from zero for both, but sets only a
// damaged file aside. Negative counters count as damage.
Read readInto(const std::string& root, Playtime& p) {
  auto text = platform::readFile(pathIn(root), kPlaytimeLimit);
  if (!text) return is(text.error(), platform::ErrNotExist) ? Read::Missing : Read::Damaged;
  if (text->size() > kPlaytimeLimit || !json::read(*text, p) || p.Seconds < 0 || p.Millis < 0) return Read::Damaged;
  return Read::Good;
}

// Sets the damaged file aside under a name not taken yet.
std::string setAside(const std::string& root) {
  std::string base = pathIn(root) + ".damaged", name = base;
  for (int n = 1; platform::exists(name); ++n) name = base + "." + std::to_string(n);
  if (!platform::renameFile(pathIn(root), name)) return {};
  return name;
}

std::int64_t overlap(std::int64_t from, std::int64_t to, const std::vector<std::vector<std::int64_t>>& counted) {
  // The stretches kept are merged, so they never overlap one another.
  std::int64_t shared = 0;
  for (const auto& c : counted)
    if (c.size() == 2) shared += std::max<std::int64_t>(0, std::min(to, c[1]) - std::max(from, c[0]));
  return shared;
}

void keepCounted(std::vector<std::vector<std::int64_t>>& counted, std::int64_t from, std::int64_t to) {
  std::erase_if(counted, [](const auto& c) { return c.size() != 2 || c[1] < c[0]; });
  counted.push_back({from, to});
  std::sort(counted.begin(), counted.end());
  std::vector<std::vector<std::int64_t>> merged;
  for (auto& c : counted) {
    // Sorting by start lets one pass merge. Touching stretches join too: [0, 60000) and [60000,
    // 120000) become [0, 120000), so a session's successive checkpoints fill one entry.
    if (!merged.empty() && c[0] <= merged.back()[1]) {
      merged.back()[1] = std::max(merged.back()[1], c[1]);
    } else {
      merged.push_back(c);
    }
  }
  // The list is in order of start, so the earliest stretches go first.
  if (merged.size() > kCountedKept) merged.erase(merged.begin(), merged.end() - kCountedKept);
  counted = std::move(merged);
}

}  // namespace

std::int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<Playtime> readPlaytime(const std::string& root) {
  Playtime p;
  if (readInto(root, p) != Read::Good) return std::nullopt;
  return p;
}

Status addPlaytime(const std::string& root, std::int64_t from, std::int64_t to, SysTime end,
                   const std::function<void(const std::string&)>& aside) {
  if (to <= from) return {};
  // Two sessions of the game add their time one after the other.
  auto guard = acquire(Scope(), platform::joinPath(root, "playtime.lock"), std::chrono::seconds(5));
  if (!guard) return failure(guard.error());
  Playtime p;
  if (readInto(root, p) == Read::Damaged) {
    std::string name = setAside(root);
    if (aside) aside(name);
    p = Playtime{};
  }
  std::string boot = platform::bootId();
  // Steady clock readings from different starts of the computer can't be compared, so the
  // stretches go while the totals stay.
  if (p.Boot != boot) {
    p.Counted.clear();
    p.Boot = boot;
  }
  // The overlap must be taken before the stretch is kept, or it would find itself and add nothing.
  // With [1000, 5000) counted and 700 ms left over, adding [4000, 9000) gives 700 + 5000 - 1000 =
  // 4700: 4 seconds, and 700 ms carried to the next call.
  std::int64_t ms = p.Millis + (to - from) - overlap(from, to, p.Counted);
  keepCounted(p.Counted, from, to);
  p.Seconds += ms / 1000;
  p.Millis = ms % 1000;
  p.LastPlayed = formatRFC3339(std::chrono::floor<std::chrono::seconds>(end));
  nlohmann::json j{{"seconds", p.Seconds}, {"last_played", p.LastPlayed}, {"millis", p.Millis}, {"boot", p.Boot}, {"counted", p.Counted}};
  return platform::writeFileAtomic(pathIn(root), j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Status addPlaytime(const std::string& root, std::chrono::milliseconds ran, SysTime end) {
  std::int64_t now = steadyMillis();
  return addPlaytime(root, now - ran.count(), now, end);
}

void forgetPlaytime(const std::string& root) {
  std::error_code ec;
  std::filesystem::remove(platform::fsPath(pathIn(root)), ec);
}

// Minutes are cut, hours rounded to the nearest: 3599 gives 59 min, 5399 gives 1 h and 5400 gives
// 2 h.
Words playedWords(std::int64_t seconds) {
  if (seconds < 60) return say("less than a minute");
  if (seconds < 3600) return sayf("{} min", seconds / 60);
  return sayf("{} h", (seconds + 1800) / 3600);
}

}  // namespace tessaron::launcher
