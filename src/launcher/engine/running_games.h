// The games started from a game's folder that are still running, however
// they were started and whatever became of the launcher that started them.
// A start shares the game's `playing` lock from before it reads which
// version to start until its game ends, and leaves a record of the game's
// process in `running/`, so a game whose launcher was killed still counts.
// Whatever removes, moves or replaces a version's files asks here first:
// removing everything takes the lock alone (no start can begin meanwhile),
// pruning leaves alone every version a record names.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/scope.h"
#include "platform/lock.h"

namespace tessaron::launcher {

// One started game, as its record in `running/` keeps it.
struct PlayRecord {
  std::string Dir;  // the version folder it plays from
  int Launcher = 0;
  std::uint64_t LauncherStamp = 0;  // the system's stamp of its start (a later process may get its id)
  int Game = 0;                     // 0 until the game's process has started
  std::uint64_t GameStamp = 0;
  template <class F>
  void fields(F&& f) {
    f("dir", Dir);
    f("launcher", Launcher);
    f("launcher_stamp", LauncherStamp);
    f("game", Game);
    f("game_stamp", GameStamp);
  }
};

class RunningGames {
 public:
  explicit RunningGames(std::string gameRoot);

  // A start's part: the lock shared and the record, until destroyed.
  class Claim {
   public:
    Claim(platform::LockFile lock, std::string path, PlayRecord record);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // The game's process has started.
    void started(int pid);

   private:
    platform::LockFile lock_;
    std::string path_;
    PlayRecord record_;
  };
  // Claims a start of the version folder `dir`. A removal or move under way
  // (the lock held alone) is waited for a moment, then the start is refused
  // with words (ErrGameBusy). The caller reads the record again after this,
  // so a removal that came first is seen.
  Result<std::unique_ptr<Claim>> claim(const Scope& scope, const std::string& dir, const std::string& name);

  // Held while a game's files are removed or moved: no start begins.
  struct Hold {
    platform::LockFile lock;
  };
  // The lock taken alone, at once, with no record of a game that still
  // runs; else the words that the game runs ("Close it, then `then`.").
  Result<Hold> holdAll(std::string_view name, const Words& then) const;

  // The version folders a game started from here still plays from (or a
  // launcher is about to start). Records of games that ended are removed.
  std::set<std::string> inUse() const;

 private:
  std::string lockPath() const;
  std::string recordsDir() const;
  std::string root_;
};

}  // namespace tessaron::launcher
