// The download queue as it is kept in the data folder (`queue.json`): the
// installs, updates and repairs waiting or under way, in the order they get
// their turn, and which launcher process asked for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tessaron::launcher {

inline constexpr std::string_view kQueueName = "queue.json";

// The process that holds an item: its id, the system's stamp of its start
// (a later process may get the same id) and the queue object within it.
struct QueueOwner {
  int Pid = 0;
  std::uint64_t Stamp = 0;
  std::string Token;
  template <class F>
  void fields(F&& f) {
    f("pid", Pid);
    f("stamp", Stamp);
    f("token", Token);
  }
};

struct QueueItem {
  std::string Game;    // the game's id
  std::string Action;  // "install", "update" or "repair"
  // An install's folder for games ("" the data folder); none: the game's own.
  std::optional<std::string> Place;
  std::string By;          // "window", "command" or "schedule"
  bool Automatic = false;  // an update the launcher found itself, not one the player asked for
  bool Running = false;    // it has its turn: downloading now
  std::string Paused;      // its turn came, but it waits: "playing"
  QueueOwner Owner;
  std::string Added;  // RFC 3339
  template <class F>
  void fields(F&& f) {
    f("game", Game);
    f("action", Action);
    f("place", Place);
    f("by", By);
    f("automatic", Automatic);
    f("running", Running);
    f("paused", Paused);
    f("owner", Owner);
    f("added", Added);
  }
};

struct QueueRecord {
  int Format = 1;
  std::vector<QueueItem> Items;
  template <class F>
  void fields(F&& f) {
    f("format", Format);
    f("items", Items);
  }
  const QueueItem* find(const std::string& game) const;
  QueueItem* find(const std::string& game);
};

// Whether an item's words make sense: a game id, one of the three actions,
// one of the three askers. An item that fails is dropped when read.
bool validItem(const QueueItem& item);

// The file's text; the items that don't make sense are left out.
std::string encodeQueue(const QueueRecord& record);
// Reads the file's text; an error when it can't be read at all.
Result<QueueRecord> decodeQueue(std::string_view text);

// The most a queue file may hold; a longer one is not ours.
inline constexpr std::size_t kQueueLimit = 256 << 10;

}  // namespace tessaron::launcher
