// The usage folder's files: the queue, the run markers and the install id.
// Each is written whole; the queue only under the folder's lock.
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/json.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "launcher/release/crypto.h"
#include "launcher/usage/usage.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace tessaron::launcher {

namespace {

constexpr std::size_t kQueueLimit = 64;
// A queue file above 1,048,576 bytes reads as an empty queue, and the next save replaces it.
constexpr std::size_t kQueueFileLimit = 1 << 20;
constexpr std::size_t kMarkerFileLimit = 4096;
// Events older than a week are dropped, as are those more than a minute ahead of the clock, which
// is the slack left for small clock corrections.
constexpr auto kOldest = std::chrono::hours(24 * 7);
constexpr auto kNewest = std::chrono::minutes(1);
// Another launcher holds the queue's lock only while it reads and writes a
// small file; past this wait the change is kept in memory for the next save.
constexpr auto kQueueLockWait = std::chrono::seconds(1);

// The stage names a crash event may carry; crashFrom turns any other into "idle".
constexpr std::string_view kStages[] = {"idle",     "catalogue", "install", "update",         "repair",
                                        "rollback", "starting",  "playing", "launcher_update"};

SysTime sysTime(UsageClock::time_point t) { return std::chrono::time_point_cast<SysTime::duration>(t); }

// A time read back as the usage clock's, when that clock can hold it (its
// nanoseconds end in 2262); a record naming another is damaged.
std::optional<UsageClock::time_point> usageTime(SysTime t) {
  using namespace std::chrono;
  // The range is checked before the cast, because converting a time outside it would overflow the
  // clock's counter. The day taken off each end keeps rounding between the two units away from the
  // limits.
  const SysTime lo = time_point_cast<SysTime::duration>(UsageClock::time_point::min()) + hours(24);
  const SysTime hi = time_point_cast<SysTime::duration>(UsageClock::time_point::max()) - hours(24);
  if (t < lo || t > hi) return std::nullopt;
  return time_point_cast<UsageClock::duration>(t);
}

// Written whole (0600) and moved over `path`; a failed write leaves no
// temporary file behind.
bool writeWhole(const std::string& path, std::string_view content) { return bool(platform::writeFileAtomic(path, content, 0600)); }

// platform::readFile hands over up to one byte more than the limit, and that extra byte is how a
// file that is too large shows. Missing, unreadable and oversized files all give the same empty
// answer.
std::optional<std::string> readSmall(const std::string& path, std::size_t limit) {
  auto data = platform::readFile(path, limit);
  if (!data || data->size() > limit) return std::nullopt;
  return std::move(*data);
}

// Serves both as the form in the queue file and, through usageEventKey, as an event's identity. A
// change to the layout therefore also changes which events dropLocked finds equal.
nlohmann::ordered_json eventJSON(const UsageEvent& e) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& [name, value] : e.fields) std::visit([&](const auto& v) { fields[name] = v; }, value);
  return {{"event", e.event}, {"at", formatRFC3339(sysTime(e.at))}, {"fields", std::move(fields)}};
}

// Reads back what eventJSON wrote. Names it doesn't know are skipped, and so is a known name with
// the wrong kind of value, but an event without a name or a time is refused at the end.
std::optional<UsageEvent> eventFrom(const json::Value& v) {
  using K = json::Value::Kind;
  if (v.kind != K::Object) return std::nullopt;
  UsageEvent e;
  bool haveAt = false;
  // names and items run in parallel: the value of names[i] is items[i].
  for (std::size_t i = 0; i < v.names.size(); ++i) {
    const auto& name = v.names[i];
    const auto& m = v.items[i];
    if (name == "event" && m.kind == K::String) {
      e.event = m.text;
    } else if (name == "at" && m.kind == K::String) {
      auto t = parseRFC3339(m.text);
      auto at = t ? usageTime(*t) : std::nullopt;
      if (!at) return std::nullopt;
      e.at = *at;
      haveAt = true;
    } else if (name == "fields" && m.kind == K::Object) {
      for (std::size_t j = 0; j < m.names.size(); ++j) {
        const auto& f = m.items[j];
        // Only strings and integers that fit std::int64_t are taken back. Any other value refuses
        // the whole event instead of losing one field.
        if (f.kind == K::String)
          e.fields.emplace_back(m.names[j], f.text);
        else if (f.kind == K::Integer)
          e.fields.emplace_back(m.names[j], f.integer);
        else if (f.kind == K::Unsigned && f.unsignedValue <= static_cast<std::uint64_t>(INT64_MAX))
          e.fields.emplace_back(m.names[j], static_cast<std::int64_t>(f.unsignedValue));
        else
          return std::nullopt;
      }
    }
  }
  if (e.event.empty() || !haveAt) return std::nullopt;
  return e;
}

// The queue file's events; nothing for a missing, large or damaged file.
std::vector<UsageEvent> readQueue(const std::string& path) {
  auto data = readSmall(path, kQueueFileLimit);
  if (!data) return {};
  auto doc = json::parse(*data);
  if (!doc || doc->kind != json::Value::Kind::Array) return {};
  std::vector<UsageEvent> out;
  for (const auto& item : doc->items) {
    auto e = eventFrom(item);
    // One damaged record discards the events read before it too, so the queue is taken whole or
    // not at all.
    if (!e) return {};
    out.push_back(std::move(*e));
  }
  return out;
}

// tryLock doesn't wait, so it is repeated every 5 ms for about a second. The returned LockFile
// holds the lock, and its destructor releases it when the caller is done. The deadline is checked
// after an attempt, so at least one is made.
Result<platform::LockFile> lockQueue(const std::string& dir) {
  auto lock = platform::LockFile::open(platform::joinPath(dir, "queue.lock"));
  if (!lock) return failure(lock.error());
  auto until = std::chrono::steady_clock::now() + kQueueLockWait;
  for (;;) {
    auto taken = lock->tryLock();
    if (!taken) return failure(taken.error());
    if (*taken) return std::move(*lock);
    if (std::chrono::steady_clock::now() > until) return failure(Error::make("the usage queue is locked"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Events have no id, so two with the same name, time and fields share a key.
static std::string usageEventKey(const UsageEvent& e) { return eventJSON(e).dump(); }

// The single path to the queue file: take the folder's lock, read the file, append pending_, let
// `change` edit the result, then trim and write it. `change` answers whether its edit needs
// saving. A false return means the write didn't succeed or was never reached, and pending_ then
// keeps its events for the next call.
bool Usage::withQueueLocked(const std::function<bool(std::vector<UsageEvent>&)>& change) {
  if (!on_ || !started_) return false;
  auto lock = lockQueue(dir_);
  if (!lock) return false;
  std::string path = platform::joinPath(dir_, "queue.json");
  auto queue = readQueue(path);
  // What could not be saved before joins, after what is on disk.
  std::size_t joined = pending_.size();
  queue.insert(queue.end(), pending_.begin(), pending_.end());
  // Events waiting in pending_ force a write even when `change` wants none, since they are not on
  // disk yet.
  if (!change(queue) && joined == 0) return true;
  // Trimming comes after `change`, so the limits also cover what it added and what came from
  // pending_.
  trimLocked(queue);
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& e : queue) doc.push_back(eventJSON(e));
  if (!writeWhole(path, doc.dump())) return false;
  pending_.clear();
  return true;
}

// Answering true forces a write, so even a save with nothing new trims the file.
void Usage::saveLocked() {
  withQueueLocked([](std::vector<UsageEvent>&) { return true; });
}

void Usage::trimLocked(std::vector<UsageEvent>& queue) const {
  auto t = now();
  std::erase_if(queue, [&](const UsageEvent& e) { return e.at < t - kOldest || e.at > t + kNewest; });
  // New events are appended, so the surplus is cut from the front: of 70 events the first 6 go.
  if (queue.size() > kQueueLimit) queue.erase(queue.begin(), queue.end() - kQueueLimit);
}

// The file's name carries the process id, so each running launcher has its own marker. "at" is the
// time of this write, and crashFrom later takes it as the last sign of life.
void Usage::writeMarkerLocked() {
  if (!on_) return;
  nlohmann::ordered_json m = {{"pid", pid_},
                              {"build", o_.Build},
                              {"started", formatRFC3339(sysTime(begun_))},
                              {"at", formatRFC3339(sysTime(now()))},
                              {"stage", stage_}};
  writeWhole(platform::joinPath(dir_, fmt::format("running-{}.json", pid_)), m.dump());
}

void Usage::removeMarkerLocked() { platform::removePath(platform::joinPath(dir_, fmt::format("running-{}.json", pid_))); }

namespace {

// json::read fills this through fields(), whose names must match those writeMarkerLocked writes.
struct UsageMarker {
  std::int64_t pid = 0;
  std::uint64_t build = 0;
  std::string started, at, stage;
  template <class F>
  void fields(F&& f) {
    f("pid", pid);
    f("build", build);
    f("started", started);
    f("at", at);
    f("stage", stage);
  }
};

// Turns a dead launcher's marker into a "crash" event. An absent time stands as the epoch and is
// tolerated; a time that can't be parsed, or that the usage clock can't hold, makes the marker
// yield nothing.
std::optional<UsageEvent> crashFrom(const std::string& data, UsageClock::time_point now) {
  UsageMarker m;
  if (!json::read(data, m)) return std::nullopt;
  auto started = m.started.empty() ? std::optional<SysTime>(SysTime{}) : parseRFC3339(m.started);
  auto at = m.at.empty() ? std::optional<SysTime>(SysTime{}) : parseRFC3339(m.at);
  auto when = at ? usageTime(*at) : std::nullopt;
  if (!started || !when || !usageTime(*started)) return std::nullopt;
  UsageEvent e;
  e.event = "crash";
  // An absent or future time becomes now; otherwise trimLocked would drop the event as too old or
  // too far ahead.
  e.at = (at->time_since_epoch().count() == 0 || *when > now) ? now : *when;
  // The run's length up to the marker's last write: started at 10:00:00 and last written at
  // 10:12:30 gives 750. A clock set back in between would make it negative, which is raised to 0
  // below.
  auto ran = std::chrono::duration_cast<std::chrono::seconds>(*at - *started).count();
  bool known = std::find(std::begin(kStages), std::end(kStages), m.stage) != std::end(kStages);
  e.fields = {{"run_s", std::max<std::int64_t>(ran, 0)},
              {"last_build", static_cast<std::int64_t>(m.build)},
              {"stage", known ? m.stage : std::string("idle")}};
  return e;
}

}  // namespace

// Looks for markers left by launchers that no longer run, adds a crash for each readable one to
// `queue` and removes the marker. The names are gathered first, because removing files during the
// directory walk could upset it.
void Usage::noticeCrashesLocked(std::vector<UsageEvent>& queue) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::fsPath(dir_), ec)) {
    std::string n = platform::fsText(entry.path().filename());
    if (n.starts_with("running-") && n.ends_with(".json")) names.push_back(std::move(n));
  }
  auto t = now();
  for (const auto& name : names) {
    std::string path = platform::joinPath(dir_, name);
    // "running-" is 8 characters and ".json" 5, together 13. "running-4321.json" has 17, so the 4
    // characters from position 8 are the id.
    auto number = parseUint64(std::string_view(name).substr(8, name.size() - 13));
    // A name without a number, or with this process's own id, is cleared away without counting a
    // crash.
    if (!number || *number == static_cast<std::uint64_t>(pid_)) {
      platform::removePath(path);
      continue;
    }
    // A living process keeps its marker. An id above INT32_MAX can't be passed on as an int, so it
    // skips the check and is treated as ended.
    if (*number <= INT32_MAX && platform::processAlive(static_cast<int>(*number))) continue;
    // The queue is written before the marker goes, under the same lock, so a
    // crash is neither lost nor counted by two launchers starting together.
    if (auto data = readSmall(path, kMarkerFileLimit))
      if (auto e = crashFrom(*data, t)) queue.push_back(std::move(*e));
    platform::removePath(path);
  }
}

// Answers the stored id, or makes one from 8 random bytes, which are 16 hex digits. An unusable
// file is replaced. Empty means no id could be kept, and batchLocked then sends nothing.
std::string Usage::installIDLocked() {
  std::string path = platform::joinPath(dir_, "install-id");
  auto valid = [](std::string_view s) {
    return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  if (auto data = readSmall(path, 4096)) {
    std::string id(trimSpace(*data));
    if (valid(id)) return id;
  }
  std::string id = hexLower(randomBytes(8));
  if (!valid(id) || !writeWhole(path, id + "\n")) return {};
  // The id is read back and used only when the file really holds it, so an id that would be
  // different next time is never answered.
  auto back = readSmall(path, 4096);
  if (!back || trimSpace(*back) != id) return {};
  return id;
}

// The queue may have changed while the batch was on its way, so sent events are found by content,
// not position. Each removes one match at most: of two equal events, sending one leaves the other.
// One that was trimmed meanwhile is simply not found.
void Usage::dropLocked(const std::vector<UsageEvent>& sent) {
  withQueueLocked([&](std::vector<UsageEvent>& queue) {
    for (const auto& s : sent) {
      auto key = usageEventKey(s);
      auto it = std::find_if(queue.begin(), queue.end(), [&](const UsageEvent& e) { return usageEventKey(e) == key; });
      if (it != queue.end()) queue.erase(it);
    }
    return true;
  });
}

}  // namespace tessaron::launcher
