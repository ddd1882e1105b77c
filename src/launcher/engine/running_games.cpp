/*
 * Tracks running games through two things under one root: a lock file and a folder of small JSON
 * records. A claim takes the lock shared, writes a record with no game yet, and fills in the
 * game's process once it starts. A hold takes the lock alone and then looks through the records
 * left, while inUse reads them without the lock. Both judge a record by whether its processes
 * live, and delete it if none that counts does.
 */
#include "launcher/engine/running_games.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/json.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"
#include "platform/handover.h"
#include "platform/process.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// How long a start waits for a removal or move to let go of the lock.
constexpr auto kClaimPatience = std::chrono::seconds(2);

// An id alone can mislead: a record of process 4120 with stamp 500 is dead if 4120 now carries
// stamp 900. Where either stamp is missing (no value now, or 0 in the record) the id alone
// decides, so doubt counts as running.
bool alive(int pid, std::uint64_t stamp) {
  if (pid <= 0 || !platform::processAlive(pid)) return false;
  auto now = platform::processStartStamp(pid);
  return !now || stamp == 0 || *now == stamp;
}

std::string encode(const PlayRecord& r) {
  // Bytes that aren't valid UTF-8 are replaced, as the library's default handling would throw on
  // them.
  return nlohmann::json{
             {"dir", r.Dir}, {"launcher", r.Launcher}, {"launcher_stamp", r.LauncherStamp}, {"game", r.Game}, {"game_stamp", r.GameStamp}}
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

struct Found {
  std::string path;
  PlayRecord record;
};

std::vector<Found> readRecords(const std::string& dir) {
  std::vector<Found> out;
  std::error_code ec;
  // With the error code given, a folder that doesn't exist yet yields no entries instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(platform::fsPath(dir), ec)) {
    std::string path = platform::fsText(entry.path());
    if (entry.path().extension() != ".json") continue;
    auto text = platform::readFile(path, 4096);
    PlayRecord r;
    if (!text || text->size() > 4096 || !json::read(*text, r)) {
      // A record cut short by a crash names nothing that runs.
      std::error_code rc;
      fs::remove(entry.path(), rc);
      continue;
    }
    out.push_back({path, std::move(r)});
  }
  return out;
}

}  // namespace

RunningGames::RunningGames(std::string gameRoot) : root_(std::move(gameRoot)) {}

std::string RunningGames::lockPath() const { return platform::joinPath(root_, "playing"); }
std::string RunningGames::recordsDir() const { return platform::joinPath(root_, "running"); }

RunningGames::Claim::Claim(platform::LockFile lock, std::string path, PlayRecord record)
    : lock_(std::move(lock)), path_(std::move(path)), record_(std::move(record)) {}

RunningGames::Claim::~Claim() {
  // The record goes before the lock, so one who holds the lock alone never
  // finds the record of a launcher still holding it.
  std::error_code ec;
  fs::remove(platform::fsPath(path_), ec);
  lock_.unlock();
  lock_.close();
}

// Rewrites the record at the same path, so from here the game counts by its own process even if
// the launcher dies.
void RunningGames::Claim::started(int pid) {
  record_.Game = pid;
  record_.GameStamp = platform::processStartStamp(pid).value_or(0);
  (void)platform::writeFileAtomic(path_, encode(record_));
}

Result<std::unique_ptr<RunningGames::Claim>> RunningGames::claim(const Scope& scope, const std::string& dir, const std::string& name) {
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) return failure(lock.error());
  auto deadline = std::chrono::steady_clock::now() + kClaimPatience;
  for (;;) {
    auto taken = lock->tryLockShared();
    if (!taken) return failure(taken.error());
    if (*taken) break;
    // Looked at only after a failed try, so a free lock is taken at once; with waits of 100 ms,
    // patience runs out after about twenty tries.
    if (std::chrono::steady_clock::now() > deadline)
      return failure(
          Error::said(sayf("{}'s files are being removed or moved right now. Wait for that to finish, then start it.", name), ErrGameBusy));
    if (!scope.waitFor(std::chrono::milliseconds(100))) return failure(scope.err());
  }
  // The record is written only with the shared lock in hand, so it can't appear while holdAll is
  // looking through the folder.
  if (auto r = platform::makeDirs(recordsDir(), 0755); !r) return failure(r.error());
  static std::atomic<unsigned> counter{0};
  int self = platform::processID();
  // The counter keeps claims of one launcher apart: process 4120 writes 4120-0.json, then
  // 4120-1.json.
  std::string path = platform::joinPath(recordsDir(), fmt::format("{}-{}.json", self, counter.fetch_add(1)));
  PlayRecord record{dir, self, platform::processStartStamp(self).value_or(0), 0, 0};
  if (auto r = platform::writeFileAtomic(path, encode(record)); !r) return failure(r.error());
  return std::make_unique<Claim>(std::move(*lock), std::move(path), std::move(record));
}

Result<RunningGames::Hold> RunningGames::holdAll(std::string_view name, const Words& then) const {
  auto running = [&] { return Error::said(sayf("{} is running. Close it, then {}.", name, then), ErrGameRunning); };
  auto lock = platform::LockFile::open(lockPath());
  if (!lock) return failure(lock.error());
  auto taken = lock->tryLock();
  if (!taken) return failure(taken.error());
  if (!*taken) return failure(running());
  // With the lock held alone no launcher is starting or watching a game: a
  // record left is of a game that outlived its launcher, or of nothing.
  for (const auto& f : readRecords(recordsDir())) {
    // Once a record names a game, that game alone decides; the launcher counts only while Game is
    // 0.
    if (alive(f.record.Game, f.record.GameStamp) || (f.record.Game == 0 && alive(f.record.Launcher, f.record.LauncherStamp)))
      return failure(running());
    std::error_code ec;
    fs::remove(platform::fsPath(f.path), ec);
  }
  return Hold{std::move(*lock)};
}

std::set<std::string> RunningGames::inUse() const {
  std::set<std::string> dirs;
  for (const auto& f : readRecords(recordsDir())) {
    // Without the lock a claim may still stand, so a live launcher counts here even when its game
    // has ended.
    if (alive(f.record.Game, f.record.GameStamp) || alive(f.record.Launcher, f.record.LauncherStamp)) {
      dirs.insert(f.record.Dir);
      continue;
    }
    std::error_code ec;
    fs::remove(platform::fsPath(f.path), ec);
  }
  return dirs;
}

}  // namespace tessaron::launcher
