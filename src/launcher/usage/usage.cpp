/*
 * Records usage events, keeps them on disk and sends them from a background thread. An event gets
 * its time when recorded and goes into pending_; once the reporter has started it is saved at
 * once, and a nudge wakes the loop, which flushes after a short delay. One mutex guards the shared
 * state, and the methods ending in Locked are called with it held. Start launches the loop, and
 * Stop removes the marker and waits a limited time for the last flush.
 */
#include "launcher/usage/usage.h"

#include <filesystem>

#include "launcher/account/hub.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"
#include "platform/handover.h"

namespace tessaron::launcher {

namespace {

// How often the marker is rewritten and the queue sent without a nudge, and
// how long a nudge waits for more events to join the batch.
constexpr auto kBeat = std::chrono::minutes(5);
constexpr auto kNudgeDelay = std::chrono::seconds(3);

}  // namespace

std::shared_ptr<Usage> NewUsage(UsageOptions options) {
  if (options.Build == 0 || options.Root.empty()) return nullptr;
  auto hub = checkedAddress(options.Hub);
  if (!hub) return nullptr;
  return std::make_shared<Usage>(std::move(options), std::move(*hub));
}

// dir_ is built from o_.Root, so o_ must stay declared before it.
Usage::Usage(UsageOptions options, URL hub)
    : o_(std::move(options)), dir_(platform::joinPath(o_.Root, "usage")), hub_(std::move(hub)), pid_(platform::processID()) {
  if (o_.System.OS.empty() && o_.System.Version.empty() && o_.System.Arch.empty()) o_.System = ThisSystem();
  run_ = hexLower(randomBytes(8));
  on_ = o_.On;
}

UsageClock::time_point Usage::now() const { return o_.Now ? o_.Now() : UsageClock::now(); }

void Usage::Start() {
  {
    std::lock_guard g(mu_);
    // Leaves the whole method, so a second call starts no second thread.
    if (started_) return;
    started_ = true;
    begun_ = now();
    if (on_) {
      (void)platform::makeDirs(dir_, 0700);
      // The crashes noticed and the events recorded so far join the queue on
      // disk in one locked write.
      withQueueLocked([&](std::vector<UsageEvent>& queue) {
        // Done before writeMarkerLocked, while this run's own marker is not yet on disk.
        noticeCrashesLocked(queue);
        return true;
      });
      writeMarkerLocked();
    } else {
      // Switched off, so events left by earlier runs are deleted. The thread below starts all the
      // same, and SetOn(true) need not start one.
      clearLocked();
    }
  }
  // The task keeps the reporter alive until it ends, so a send still under
  // way when the program stops waiting never outlives what it uses.
  std::thread([self = shared_from_this()] { self->loop(); }).detach();
  nudge();
}

void Usage::Stop(Duration wait) {
  std::unique_lock lk(mu_);
  if (!started_) return;
  removeMarkerLocked();
  saveLocked();
  if (!stopping_) {
    stopping_ = true;
    wake_.notify_all();
  }
  // The wait gives up mu_, which the loop needs to finish. When the time runs out, the thread goes
  // on by itself.
  finishedCv_.wait_for(lk, wait, [&] { return finished_; });
}

bool Usage::On() const {
  std::lock_guard g(mu_);
  return on_;
}

void Usage::SetOn(bool on) {
  std::lock_guard g(mu_);
  if (on == on_) return;
  on_ = on;
  if (!on) {
    clearLocked();
    return;
  }
  // Switching off removed the whole folder, so it is made anew. Before Start only the flag
  // changes, and Start does the rest.
  if (started_) {
    (void)platform::makeDirs(dir_, 0700);
    writeMarkerLocked();
  }
}

void Usage::Stage(const std::string& name) {
  std::lock_guard g(mu_);
  if (name == stage_) return;
  stage_ = name;
  if (started_) writeMarkerLocked();
}

void Usage::HandOver() {
  std::lock_guard g(mu_);
  saveLocked();
  removeMarkerLocked();
}

void Usage::Resume() {
  std::lock_guard g(mu_);
  if (started_) writeMarkerLocked();
}

void Usage::record(std::string name, UsageFields fields) {
  {
    std::lock_guard g(mu_);
    if (!on_) return;
    pending_.push_back({std::move(name), now(), std::move(fields)});
    if (started_) {
      saveLocked();
    } else {
      trimLocked(pending_);
    }
  }
  // Called after the block has released mu_: nudge locks it too, and a std::mutex cannot be locked
  // twice by one thread.
  nudge();
}

void Usage::nudge() {
  std::lock_guard g(mu_);
  woken_ = true;
  wake_.notify_all();
}

void Usage::loop() {
  static const Scope never;
  std::unique_lock lk(mu_);
  for (;;) {
    // False means five minutes passed without a nudge or a stop.
    bool nudged = wake_.wait_for(lk, kBeat, [&] { return woken_ || stopping_; });
    if (stopping_) break;
    if (nudged) {
      // Cleared before the delay, so a nudge during it is kept: nudges at 0 and 2 seconds give a
      // flush at 3 seconds and another pass after it.
      woken_ = false;
      if (wake_.wait_for(lk, kNudgeDelay, [&] { return stopping_; })) break;
    } else if (started_) {
      writeMarkerLocked();
    }
    // Holding mu_ here would make record, Stage and Stop wait for the whole pass.
    lk.unlock();
    (void)flush(never);
    lk.lock();
  }
  // One last pass after the stop, for what Stop has just saved.
  lk.unlock();
  (void)flush(never);
  lk.lock();
  finished_ = true;
  finishedCv_.notify_all();
}

void Usage::clearLocked() {
  pending_.clear();
  std::error_code ec;
  // This form reports through ec instead of throwing; a failure is only logged, and pending_ is
  // empty either way.
  std::filesystem::remove_all(platform::fsPath(dir_), ec);
  if (ec && ec != std::errc::no_such_file_or_directory && o_.Logf) o_.Logf("The launcher couldn't clear its usage data: " + ec.message());
}

std::vector<UsageEvent> Usage::queued() {
  std::lock_guard g(mu_);
  std::vector<UsageEvent> out;
  withQueueLocked([&](std::vector<UsageEvent>& queue) {
    out = queue;
    // False leaves the queue on disk unwritten, so looking changes nothing.
    return false;
  });
  out.insert(out.end(), pending_.begin(), pending_.end());
  return out;
}

}  // namespace tessaron::launcher
