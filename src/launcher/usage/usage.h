// The usage reporter: events queued on disk in the data folder's `usage`
// folder, a marker per running launcher from which a later start learns of a
// crash, and a background task that sends the queue to the account service.
// It exists only in builds that send usage data; the player can switch it off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/release/address.h"
#include "launcher/transfer/http.h"
#include "launcher/usage/reporter.h"

namespace tessaron::launcher {

class Account;

using UsageClock = std::chrono::system_clock;

struct UsageSystem {
  std::string OS, Version, Arch;
};

// This computer's name, version and processor, each held to the label rule.
UsageSystem ThisSystem();
// White space trimmed; only ASCII letters, digits and " ._,:()+/-" kept (at
// most 80 characters); then punctuation and spaces trimmed from the start.
std::string labelSafe(std::string_view text);
// The version when it is a plain version label, else empty.
std::string usageVersion(const std::string& v);
// The short type of an error that travels in a usage event ("" for none).
std::string UsageErrorType(const std::optional<Error>& err);

struct UsageOptions {
  std::string Root;                        // the data folder
  std::string Hub;                         // the account service's address
  std::shared_ptr<const Account> account;  // for the sign-in token; may be absent
  std::uint64_t Build = 0;
  bool On = true;
  UsageSystem System;  // all empty: ThisSystem()
  std::optional<ClientSettings> HTTP;
  std::function<UsageClock::time_point()> Now;
  std::function<void(const std::string&)> Logf;
};

// An event's fields: names to values, each a string or a whole number.
using UsageFields = std::vector<std::pair<std::string, std::variant<std::string, std::int64_t>>>;

// One queued event; its JSON keys are `event`, `at` and `fields`.
struct UsageEvent {
  std::string event;
  UsageClock::time_point at;
  UsageFields fields;
};

class Usage final : public UsageReporter, public std::enable_shared_from_this<Usage> {
 public:
  explicit Usage(UsageOptions options, URL hub);

  void Start();
  // Removes this run's marker, saves the queue and gives the background task
  // at most `wait` to deliver what is queued.
  void Stop(Duration wait);
  bool On() const;
  void SetOn(bool on);

  void Stage(const std::string& name) override;
  void opEnded(const OperationEnd& end) override;
  void session(const PlaySession& play) override;
  void selfUpdate(const SelfUpdateEnd& end) override;
  void HandOver() override;
  void Resume() override;

  // One pass of sending; the background task's, and tests'.
  Status flush(const Scope& scope);

  // What is queued now, on disk and not yet saved (tests).
  std::vector<UsageEvent> queued();
  const std::string& runID() const { return run_; }

 private:
  struct Batch {
    std::string body;
    std::vector<UsageEvent> events;
  };
  struct Answer {
    int status = 0;
    std::int64_t wait = 0;
  };

  UsageClock::time_point now() const;
  void record(std::string name, UsageFields fields);
  void nudge();
  void loop();
  void clearLocked();
  // Reads the queue on disk, lets `change` work on it, and writes it back
  // when `change` answers true; all under the folder's queue lock, so that
  // launchers sharing the folder neither lose nor repeat an event.
  bool withQueueLocked(const std::function<bool(std::vector<UsageEvent>&)>& change);
  void saveLocked();
  void writeMarkerLocked();
  void removeMarkerLocked();
  void noticeCrashesLocked(std::vector<UsageEvent>& queue);
  void trimLocked(std::vector<UsageEvent>& queue) const;
  std::string installIDLocked();
  std::optional<Batch> batchLocked(const std::string& token, UsageClock::time_point at);
  void dropLocked(const std::vector<UsageEvent>& sent);
  Result<Answer> send(const Scope& scope, const std::string& token, const std::string& body) const;

  UsageOptions o_;
  std::string dir_;
  URL hub_;
  std::string run_;
  int pid_ = 0;

  mutable std::mutex mu_;
  bool on_ = true;
  bool started_ = false;
  bool stopping_ = false;
  // Events not yet in the folder's queue: recorded before the start, or
  // whose save failed.
  std::vector<UsageEvent> pending_;
  std::string stage_ = "idle";
  UsageClock::time_point begun_{};
  UsageClock::time_point until_{};
  std::set<std::string> seen_;
  std::optional<Error> lastErr_;
  bool woken_ = false;
  std::condition_variable wake_;
  bool finished_ = false;
  std::condition_variable finishedCv_;
};

// None unless the build number is not 0, the data folder is given and the
// account service's address passes its check.
std::shared_ptr<Usage> NewUsage(UsageOptions options);

}  // namespace tessaron::launcher
