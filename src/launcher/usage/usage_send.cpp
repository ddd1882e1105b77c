// Sending the queue to the account service: batches of at most 32 events,
// signed in or anonymously, and what each answer does to the queue.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/rfc3339.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"
#include "launcher/usage/usage.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace tessaron::launcher {

namespace {

constexpr std::size_t kBatchLimit = 32;
constexpr std::int64_t kLevel = 3;
constexpr auto kHold = std::chrono::seconds(60);
constexpr auto kRequestLimit = std::chrono::seconds(10);

}  // namespace

// Builds the request body and returns it with the events it holds, so that flush can drop exactly
// those. Without a token only crashes are picked, and the other events stay queued until there is
// one.
std::optional<Usage::Batch> Usage::batchLocked(const std::string& token, UsageClock::time_point at) {
  std::vector<UsageEvent> picked;
  withQueueLocked([&](std::vector<UsageEvent>& queue) {
    // withQueueLocked trims only after this callback, and only when it writes, so events past
    // their age must be removed here before picking.
    trimLocked(queue);
    for (const auto& e : queue) {
      if (picked.size() == kBatchLimit) break;
      if (!token.empty() || e.event == "crash") picked.push_back(e);
    }
    return false;
  });
  if (picked.empty()) return std::nullopt;

  nlohmann::ordered_json batch = nlohmann::ordered_json::object();
  // An anonymous batch carries the install id; a signed-in one carries the run instead and never
  // the install id.
  if (token.empty()) {
    std::string id = installIDLocked();
    if (id.empty()) return std::nullopt;
    batch["install"] = id;
  } else {
    batch["run"] = run_;
  }
  batch["build"] = o_.Build;
  batch["level"] = kLevel;
  batch["os"] = o_.System.OS;
  batch["os_version"] = o_.System.Version;
  batch["arch"] = o_.System.Arch;
  auto& events = batch["events"] = nlohmann::ordered_json::array();
  for (const auto& e : picked) {
    // Sent as an age, so the receiver needn't share this machine's clock. Trimming lets events up
    // to a minute ahead through, and their negative age becomes 0.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(at - e.at).count();
    nlohmann::ordered_json item = {{"event", e.event}, {"age_s", std::max<std::int64_t>(age, 0)}};
    // The fields sit beside "event" and "age_s" in one object, so a field with either name would
    // overwrite it.
    for (const auto& [name, value] : e.fields) std::visit([&](const auto& v) { item[name] = v; }, value);
    events.push_back(std::move(item));
  }
  return Batch{batch.dump(), std::move(picked)};
}

// Sends batch after batch until none is left, a pause is in force or an answer stops it. Having
// nothing to do, or finding another launcher sending, counts as success. The token is read once,
// so a whole flush uses the same one.
Status Usage::flush(const Scope& scope) {
  std::string token = o_.account ? o_.account->keptToken() : std::string();
  // One launcher of the folder sends at a time, so no event goes twice; the
  // others leave their events queued for it.
  platform::LockFile sender;
  {
    std::lock_guard g(mu_);
    if (!on_ || !started_) return {};
    auto lock = platform::LockFile::open(platform::joinPath(dir_, "send.lock"));
    if (!lock) return {};
    auto taken = lock->tryLock();
    if (!taken || !*taken) return {};
    sender = std::move(*lock);
  }
  for (;;) {
    std::unique_lock lk(mu_);
    auto at = now();
    if (!on_ || at < until_) return {};
    auto batch = batchLocked(token, at);
    if (!batch) return {};
    // mu_ is released for the request, which may take seconds, so other calls can go on recording.
    // `sender` keeps the folder's send lock throughout.
    lk.unlock();
    auto answer = send(scope, token, batch->body);
    lk.lock();
    // A refused batch is dropped like an accepted one: sent again unchanged it would block the
    // events behind it.
    if (answer && (answer->status == 202 || answer->status == 400)) {
      dropLocked(batch->events);
      if (answer->status == 400 && o_.Logf) o_.Logf("The hub refused the launcher's usage data as invalid; it was dropped.");
      continue;
    }
    if (answer && answer->status == 401) {
      until_ = at + kHold;
      return failure(Error::make("the hub answered 401"));
    }
    std::int64_t wait = answer ? answer->wait : 0;
    // A wait under 30 seconds, including the 0 used when there was no answer, becomes 60; a wait
    // of 45 stays 45. It counts from `at`, taken before the request.
    until_ = at + (wait < 30 ? std::chrono::seconds(kHold) : std::chrono::seconds(wait));
    if (!answer) return failure(answer.error());
    return failure(Error::make(fmt::format("the hub answered {}", answer->status)));
  }
}

Result<Usage::Answer> Usage::send(const Scope& scope, const std::string& token, const std::string& body) const {
  static const ClientSettings defaults;
  HubRequest req{"POST", "/v1/launcher-events", token, body};
  req.cutLongAnswer = true;
  auto a = sendHub(scope, o_.HTTP ? *o_.HTTP : defaults, kRequestLimit, hub_, req);
  // Whatever sendHub failed with is reported as ErrUnreachable; an HTTP status, even a refusal, is
  // an answer and goes to flush.
  if (!a) return failure(withDetail(ErrUnreachable, "the usage data"));
  return Answer{a->status, retryAfter(*a)};
}

}  // namespace tessaron::launcher
