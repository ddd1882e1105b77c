// The one download queue of a data folder, shared by every launcher process
// that uses the folder: the window, a command-line update or repair, the
// scheduled run. The file says the order; a turn is one of a few slot locks,
// so no more downloads run at once than the player allows (one by default)
// across all of them, and a process killed while it has a turn gives the
// turn back with its locks. A window's items outlive the window: the next
// window finds them left over and goes on with them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/queue/queue_file.h"
#include "platform/lock.h"

namespace tessaron::launcher {

class Launcher;

inline constexpr int kQueueMaxTurns = 3;

class DownloadQueue {
 public:
  struct Options {
    std::string Root;  // the data folder
    std::string By;    // who this process queues for: "window", "command" or "schedule"
    // The queue as the games' own records tell it, for a file that can't be read.
    std::function<QueueRecord()> Rebuild;
    std::function<void(const std::string&)> Log;
  };
  explicit DownloadQueue(Options o);
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // A turn: held while the item downloads, given back when destroyed.
  class Turn {
   public:
    explicit Turn(platform::LockFile slot, int number) : slot_(std::move(slot)), number_(number) {}
    int number() const { return number_; }

   private:
    platform::LockFile slot_;
    int number_;
  };

  // The queue now. Items whose process ended are gone, but a window's: those
  // stay for the next window, left over.
  Result<QueueRecord> read();
  bool mine(const QueueItem& item) const;
  static bool leftOver(const QueueItem& item);

  // Adds the item at the end, as this process's. False when the game is in
  // the queue already (its item is left as it is), unless a window left it
  // over or it is this process's own: then this one takes its place.
  Result<bool> add(QueueItem item);
  // Takes the game out of the queue (whoever queued it).
  Status remove(const std::string& game);
  // Puts the game first among those waiting (after those downloading).
  Status toFront(const std::string& game);
  // Back to waiting after its turn, keeping its place: paused for `why`
  // ("playing"), or "" to wait for its turn again.
  Status yield(const std::string& game, const std::string& why);
  // Pauses or goes on with this process's items that wait.
  Status pauseMine(const std::string& why);
  // Leaves this process's items for the next window (a window that closes
  // while a game it started still plays): none is this process's any more.
  Status leaveMine();
  // The items a window left over: those `take` answers true for become this
  // process's (to go on with), the others are dropped.
  Result<std::vector<QueueItem>> adopt(const std::function<bool(const QueueItem&)>& take);

  // The game's turn, when it has come: it is the first item waiting (of a
  // process that runs, not paused) and one of `max` turns is free.
  Result<std::unique_ptr<Turn>> tryTurn(const std::string& game, int max);
  // Waits for the turn, asking every quarter second; `waiting` is told once
  // what it waits for ("Morvale is downloading").
  Result<std::unique_ptr<Turn>> waitTurn(const Scope& scope, const std::string& game, const std::function<int()>& max,
                                         const std::function<void(const QueueItem& ahead)>& waiting);

  std::string path() const;
  const std::string& root() const { return o_.Root; }

 private:
  struct Locked;
  Result<platform::LockFile> lockFile();
  Result<QueueRecord> load();
  Status save(const QueueRecord& record);
  Result<QueueRecord> change(const std::function<bool(QueueRecord&)>& edit);
  QueueOwner self() const;

  Options o_;
  std::string token_;
};

// The queue rebuilt from the games' own records: every game whose downloads
// hold a stopped download (a partial package, chunks fetched) goes on with
// it, as a window's item left over.
QueueRecord queueFromRecords(const Launcher& base);

}  // namespace tessaron::launcher
