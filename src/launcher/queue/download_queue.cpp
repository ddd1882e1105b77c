/*
 * Keeps one download queue in a file that several launcher processes share, and hands out the
 * turns to download. Reads and edits go through change, which takes the file's lock, loads the
 * record, settles items of ended processes, applies the edit and saves. A turn is a second kind of
 * lock, one file per slot, held by the Turn object for as long as the work lasts. A caller adds
 * its item, waits for a turn, and afterwards removes the item or yields it. Items left without an
 * owner wait for adopt or a new add.
 */
#include "launcher/queue/download_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/rfc3339.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/engine/state.h"
#include "launcher/release/patterns.h"
#include "platform/files.h"
#include "platform/handover.h"
#include "platform/process.h"

namespace tessaron::launcher {

namespace {

constexpr auto kFileLockPatience = std::chrono::seconds(10);
constexpr auto kTurnPoll = std::chrono::milliseconds(250);

// A process id can be given out again after its process ends, so the start stamp is compared too:
// an item of process 4100 with stamp 7 is dead once 4100 runs with stamp 9. When either stamp is
// unknown, the running process counts as the owner.
bool ownerAlive(const QueueOwner& owner) {
  if (owner.Pid <= 0) return false;
  if (owner.Pid == platform::processID()) return true;
  if (!platform::processAlive(owner.Pid)) return false;
  auto stamp = platform::processStartStamp(owner.Pid);
  return owner.Stamp == 0 || !stamp || *stamp == owner.Stamp;
}

// What reading finds of items whose process ended: a window's stay, not
// running; the others go. True when something changed.
bool settle(QueueRecord& record) {
  bool changed = false;
  std::erase_if(record.Items, [&](QueueItem& item) {
    if (ownerAlive(item.Owner)) return false;
    changed = true;
    if (item.By != "window") return true;
    item.Running = false;
    item.Paused.clear();
    item.Owner = {};
    return false;
  });
  return changed;
}

// Paused items and those without a living owner are passed over, so they don't block the items
// behind them.
bool waitingItem(const QueueItem& item) { return !item.Running && item.Paused.empty() && ownerAlive(item.Owner); }

}  // namespace

DownloadQueue::DownloadQueue(Options o) : o_(std::move(o)) {
  static std::atomic<unsigned> counter{0};
  // The token tells apart several queues in one process. The count starts again at 0 when a
  // program starts, so after a hand-over that keeps the process id, the first queue made gets the
  // same token as the first one before it.
  token_ = std::to_string(counter.fetch_add(1));
}

std::string DownloadQueue::path() const { return platform::joinPath(o_.Root, kQueueName); }

QueueOwner DownloadQueue::self() const {
  int pid = platform::processID();
  return {pid, platform::processStartStamp(pid).value_or(0), token_};
}

bool DownloadQueue::mine(const QueueItem& item) const {
  QueueOwner me = self();
  return item.Owner.Pid == me.Pid && item.Owner.Token == token_;
}

// Holds for items that settle or leaveMine cleared, and for those made by queueFromRecords.
bool DownloadQueue::leftOver(const QueueItem& item) { return item.Owner.Pid == 0; }

Result<platform::LockFile> DownloadQueue::lockFile() {
  if (auto r = platform::makeDirs(o_.Root, 0755); !r) return failure(r.error());
  auto lock = platform::LockFile::open(platform::joinPath(o_.Root, "queue.lock"));
  if (!lock) return failure(lock.error());
  // Held only while the file is read and written: a moment.
  auto deadline = std::chrono::steady_clock::now() + kFileLockPatience;
  for (;;) {
    auto taken = lock->tryLock();
    if (!taken) return failure(taken.error());
    if (*taken) return std::move(*lock);
    if (std::chrono::steady_clock::now() > deadline)
      return failure(Error::make("another launcher holds the download queue's file and doesn't let it go"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Called with the file's lock held, since it may rename and rewrite the file. A missing file is
// simply an empty queue. One that isn't a regular file is treated as damaged, and other read
// errors are returned with the file left in place.
Result<QueueRecord> DownloadQueue::load() {
  auto text = platform::readFile(path(), kQueueLimit + 1);
  if (!text) {
    if (is(text.error(), platform::ErrNotExist)) return QueueRecord{};
    if (!is(text.error(), platform::ErrNotRegular)) return failure(text.error());
  }
  auto record = text ? decodeQueue(*text) : Result<QueueRecord>(failure(text.error()));
  if (record) return record;
  // A queue that can't be read is set aside, never lost, and made again
  // from what the games' records say.
  std::string base = path() + ".damaged", name = base;
  // Takes the first free name, so earlier damaged copies stay: ".damaged", then ".damaged.1", then
  // ".damaged.2".
  for (int n = 1; platform::exists(name); ++n) name = base + "." + std::to_string(n);
  if (auto r = platform::renameFile(path(), name); !r) return failure(r.error());
  if (o_.Log)
    o_.Log(fmt::format("The download queue couldn't be read ({}); it was set aside as {} and made again from the games' records.",
                       record.error().text(), name));
  QueueRecord rebuilt = o_.Rebuild ? o_.Rebuild() : QueueRecord{};
  if (auto r = save(rebuilt); !r) return failure(r.error());
  return rebuilt;
}

Status DownloadQueue::save(const QueueRecord& record) { return platform::writeFileAtomic(path(), encodeQueue(record), 0644); }

// The edit returns whether it changed the record; what it alters while returning false is saved
// only if settle changed something. It runs under the file's lock, so it must be short and must
// not call the queue's other methods, which would wait for that same lock.
Result<QueueRecord> DownloadQueue::change(const std::function<bool(QueueRecord&)>& edit) {
  auto lock = lockFile();
  if (!lock) return failure(lock.error());
  auto record = load();
  if (!record) return failure(record.error());
  bool changed = settle(*record);
  if (edit && edit(*record)) changed = true;
  if (changed)
    if (auto r = save(*record); !r) return failure(r.error());
  return record;
}

Result<QueueRecord> DownloadQueue::read() { return change(nullptr); }

// Gives false, not an error, when another living owner has the game queued. The owner, By and
// running state given by the caller are overwritten.
Result<bool> DownloadQueue::add(QueueItem item) {
  bool added = false;
  item.Owner = self();
  item.By = o_.By;
  item.Running = false;
  item.Paused.clear();
  if (item.Added.empty()) item.Added = formatRFC3339(sysNow());
  if (!validItem(item)) return failure(Error::make(fmt::format("{} {} can't be queued", item.Action, item.Game)));
  auto r = change([&](QueueRecord& record) {
    if (QueueItem* there = record.find(item.Game)) {
      // What a window left over is done by whoever asks for it next; an
      // item of this very process is asked for again by the launcher build
      // it has just become (a hand-over keeps the process).
      if (!leftOver(*there) && !mine(*there)) return false;
      *there = item;
      added = true;
      return true;
    }
    record.Items.push_back(item);
    added = true;
    return true;
  });
  if (!r) return failure(r.error());
  return added;
}

// Removes the item whoever owns it; a game that isn't queued is no error.
Status DownloadQueue::remove(const std::string& game) {
  auto r = change([&](QueueRecord& record) { return std::erase_if(record.Items, [&](const QueueItem& i) { return i.Game == game; }) > 0; });
  if (!r) return failure(r.error());
  return {};
}

Status DownloadQueue::toFront(const std::string& game) {
  auto r = change([&](QueueRecord& record) {
    auto it = std::find_if(record.Items.begin(), record.Items.end(), [&](const QueueItem& i) { return i.Game == game; });
    if (it == record.Items.end() || it->Running) return false;
    QueueItem item = std::move(*it);
    record.Items.erase(it);
    // Searched only after the erase, which invalidates iterators. With A running and B and C
    // behind it, moving C gives A, C, B; if the rest are all running, the item goes to the end.
    auto first = std::find_if(record.Items.begin(), record.Items.end(), [](const QueueItem& i) { return !i.Running; });
    record.Items.insert(first, std::move(item));
    return true;
  });
  if (!r) return failure(r.error());
  return {};
}

// Changes only the record: the slot stays taken until the holder lets its Turn go. The item keeps
// its owner and place, and an empty reason makes it wait for a turn again at once.
Status DownloadQueue::yield(const std::string& game, const std::string& why) {
  auto r = change([&](QueueRecord& record) {
    QueueItem* item = record.find(game);
    if (!item) return false;
    item->Running = false;
    item->Paused = why;
    return true;
  });
  if (!r) return failure(r.error());
  return {};
}

// Running items are left alone. An empty reason lifts the pause.
Status DownloadQueue::pauseMine(const std::string& why) {
  auto r = change([&](QueueRecord& record) {
    bool changed = false;
    for (auto& item : record.Items)
      if (mine(item) && !item.Running && item.Paused != why) {
        item.Paused = why;
        changed = true;
      }
    return changed;
  });
  if (!r) return failure(r.error());
  return {};
}

// Items without an owner are sorted out by the next settle: a window's stay for adopt, others are
// dropped.
Status DownloadQueue::leaveMine() {
  auto r = change([&](QueueRecord& record) {
    bool changed = false;
    for (auto& item : record.Items)
      if (mine(item)) {
        item.Running = false;
        item.Paused.clear();
        item.Owner = {};
        changed = true;
      }
    return changed;
  });
  if (!r) return failure(r.error());
  return {};
}

Result<std::vector<QueueItem>> DownloadQueue::adopt(const std::function<bool(const QueueItem&)>& take) {
  std::vector<QueueItem> taken;
  QueueOwner me = self();
  auto r = change([&](QueueRecord& record) {
    bool changed = false;
    std::erase_if(record.Items, [&](QueueItem& item) {
      if (!leftOver(item)) return false;
      changed = true;
      // settle has already run, so items of processes that have just ended are offered too. One
      // that isn't taken leaves the queue for good. take runs under the file's lock.
      if (!take(item)) return true;
      item.Owner = me;
      taken.push_back(item);
      return false;
    });
    return changed;
  });
  if (!r) return failure(r.error());
  return taken;
}

// An empty pointer without an error means "not yet": the game isn't the first waiting item of this
// queue object, or no slot is free.
Result<std::unique_ptr<DownloadQueue::Turn>> DownloadQueue::tryTurn(const std::string& game, int max) {
  max = std::clamp(max, 1, kQueueMaxTurns);
  std::unique_ptr<Turn> turn;
  auto r = change([&](QueueRecord& record) {
    auto first = std::find_if(record.Items.begin(), record.Items.end(), waitingItem);
    if (first == record.Items.end() || first->Game != game || !mine(*first)) return false;
    // With max 2 and slot 1 held elsewhere, slot 2 is taken. A caller whose max is 1 tries only
    // slot 1, even while slot 2 is free.
    for (int n = 1; n <= max && !turn; ++n) {
      auto slot = platform::LockFile::open(platform::joinPath(o_.Root, fmt::format("queue-turn-{}", n)));
      if (!slot) continue;
      if (auto got = slot->tryLock(); got && *got) turn = std::make_unique<Turn>(std::move(*slot), n);
    }
    if (!turn) return false;
    first->Running = true;
    return true;
  });
  if (!r) return failure(r.error());
  return turn;
}

// The game must be queued by this object first, or the wait lasts until the scope ends. max is
// asked again each round, so a changed setting counts at the next poll.
Result<std::unique_ptr<DownloadQueue::Turn>> DownloadQueue::waitTurn(const Scope& scope, const std::string& game,
                                                                     const std::function<int()>& max,
                                                                     const std::function<void(const QueueItem& ahead)>& waiting) {
  bool told = false;
  for (;;) {
    auto turn = tryTurn(game, max());
    if (!turn) return failure(turn.error());
    if (*turn) return std::move(*turn);
    if (!told && waiting) {
      if (auto record = read()) {
        // What it waits for: the first item downloading, else the first before it.
        const QueueItem* ahead = nullptr;
        for (const auto& item : record->Items) {
          if (item.Game == game) break;
          // For C behind A waiting and B running, A is picked first and then gives way to B; a
          // later running item doesn't replace B.
          if (!ahead || (item.Running && !ahead->Running)) ahead = &item;
        }
        if (ahead) {
          waiting(*ahead);
          told = true;
        }
      }
    }
    if (!scope.waitFor(kTurnPoll)) return failure(scope.err());
  }
}

QueueRecord queueFromRecords(const Launcher& base) {
  QueueRecord record;
  std::vector<std::string> ids{"morvale"};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(platform::fsPath(platform::joinPath(base.Root, "games")), ec)) {
    std::string id = platform::fsText(e.path().filename());
    if (isGameID(id) && id != "morvale") ids.push_back(id);
  }
  // "morvale" stays first; only the others are sorted.
  std::sort(ids.begin() + 1, ids.end());
  for (const auto& id : ids) {
    auto st = base.StatusOf(id);
    if (!st) continue;
    std::string downloads = downloadsIn(gameFilesDir(base.gameRoot(id), id, *st));
    bool stopped = false;
    for (auto it = std::filesystem::recursive_directory_iterator(platform::fsPath(downloads), ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && !stopped; it.increment(ec)) {
      // A separate error code keeps one unreadable entry from ending the walk, whose condition
      // tests ec.
      std::error_code fc;
      stopped = it->is_regular_file(fc);
    }
    if (!stopped) continue;
    QueueItem item;
    item.Game = id;
    item.Action = st->Current ? "update" : "install";
    // With By "window" and no owner, settle keeps the item and adopt can take it; another By would
    // have it dropped.
    item.By = "window";
    item.Added = formatRFC3339(sysNow());
    record.Items.push_back(std::move(item));
  }
  return record;
}

}  // namespace tessaron::launcher
