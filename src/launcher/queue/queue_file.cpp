/*
 * Turns a queue record into the text of its file and back, and looks up a game's item. Writing and
 * reading both drop the items validItem refuses, so a bad item costs itself and not the whole
 * queue. Decoding fails as a whole only for text that is too long, can't be read or has another
 * format number.
 */
#include "launcher/queue/queue_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

const QueueItem* QueueRecord::find(const std::string& game) const {
  for (const auto& item : Items)
    if (item.Game == game) return &item;
  return nullptr;
}

QueueItem* QueueRecord::find(const std::string& game) {
  for (auto& item : Items)
    if (item.Game == game) return &item;
  return nullptr;
}

// Place is tested for being set, not for being empty: an update with Place "" is refused too.
bool validItem(const QueueItem& item) {
  bool action = item.Action == "install" || item.Action == "update" || item.Action == "repair";
  bool by = item.By == "window" || item.By == "command" || item.By == "schedule";
  return isGameID(item.Game) && action && by && (!item.Place || item.Action == "install");
}

std::string encodeQueue(const QueueRecord& record) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : record.Items) {
    if (!validItem(item)) continue;
    nlohmann::ordered_json j = {{"game", item.Game}, {"action", item.Action}};
    // An empty Place is written as well: "" means the data folder, a missing key means none was
    // given.
    if (item.Place) j["place"] = *item.Place;
    j["by"] = item.By;
    if (item.Automatic) j["automatic"] = true;
    if (item.Running) j["running"] = true;
    if (!item.Paused.empty()) j["paused"] = item.Paused;
    j["owner"] = {{"pid", item.Owner.Pid}, {"stamp", item.Owner.Stamp}, {"token", item.Owner.Token}};
    j["added"] = item.Added;
    items.push_back(std::move(j));
  }
  nlohmann::ordered_json doc = {{"format", 1}, {"items", std::move(items)}};
  // Bytes that aren't UTF-8 become the replacement character; with the default handler dump would
  // throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<QueueRecord> decodeQueue(std::string_view text) {
  if (text.size() > kQueueLimit) return failure(Error::make("the queue file is larger than a queue"));
  QueueRecord record;
  if (auto r = json::read(text, record); !r) return failure(r.error());
  if (record.Format != 1) return failure(Error::make("the queue file is format " + std::to_string(record.Format) + ", not 1"));
  // Goes before the duplicate pass, so a refused item can't push out a good one for the same game
  // further down.
  std::erase_if(record.Items, [](const QueueItem& item) { return !validItem(item); });
  // One game is in the queue once: the first mention counts.
  std::vector<std::string> seen;
  std::erase_if(record.Items, [&](const QueueItem& item) {
    if (std::find(seen.begin(), seen.end(), item.Game) != seen.end()) return true;
    seen.push_back(item.Game);
    return false;
  });
  return record;
}

}  // namespace tessaron::launcher
