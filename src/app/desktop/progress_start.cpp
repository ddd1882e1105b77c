/*
 * Runs the progress window around one game start. startProgress claims the data folder, opens the
 * window and wraps the launcher's event sink, so that an event reaches the former sink first and
 * then the window. The callbacks share one ProgressState, whose mutex guards the window, the claim
 * and the timer. The window closes through the timer after the start is over, or through the
 * returned end function, whichever comes first. That function keeps a reference to the launcher,
 * so it must run while the launcher still exists.
 */
#include "app/desktop/progress_start.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "launcher/release/crypto.h"

namespace tessaron::app {

namespace {

// What the event function, the timer, the other launcher's request and the
// end function share.
struct ProgressState {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_ptr<progressWindow> window;
  std::unique_ptr<platform::RunClaim> claim;
  progressLine last;     // the line the window shows
  bool closing = false;  // a closing is scheduled
  bool closed = false;   // the closing has run
  bool cancelTimer = false;
  std::jthread timer;
  std::atomic<bool> stopped{false};

  // Closes the window, then releases the claim; once.
  void close() {
    // Both are moved out under the lock but closed after it, so a callback that takes `mu` during
    // Close can't deadlock. The claim goes last: no other launcher gets it while this window is
    // still up.
    std::unique_ptr<progressWindow> w;
    std::unique_ptr<platform::RunClaim> c;
    {
      std::lock_guard g(mu);
      if (closed) return;
      closed = true;
      w = std::move(window);
      c = std::move(claim);
    }
    if (w) w->Close();
    c.reset();
  }
  bool present() {
    std::lock_guard g(mu);
    return window && window->Present();
  }
};

}  // namespace

std::string progressClaimName(const std::string& root) {
  // Lower-casing gives paths that differ only in ASCII case the same claim. Eight bytes of the
  // hash make the 16 hex digits.
  return "TessaronLauncherRun-" + launcher::hexLower(launcher::sha256(toLowerASCII(root)).substr(0, 8));
}

StartedProgress startProgress(const progressSystem* system, const Scope& scope, launcher::Launcher& l, std::function<std::string()> name,
                              std::shared_ptr<Writer> err, Duration closeAfter) {
  StartedProgress none{scope, [] { return false; }, [] {}, false};
  if (!system) return none;

  auto state = std::make_shared<ProgressState>();
  // A request that comes before the window is stored below gets false from present().
  auto answer = system->claim(l.Root, [state] { return state->present(); });
  if (answer.heldByOther) {
    if (system->bringForward(l.Root, std::chrono::seconds(5))) {
      err->say("Another Tessaron Launcher is already getting the game ready: its window was brought forward, and this one ends.");
      return {scope, [] { return false; }, [] {}, true};
    }
    err->say("Another Tessaron Launcher is running, but it shows no progress window: this one goes on.");
  }

  Scope run = scope.child();
  progressLine first{tr("Getting {} ready", arg(nullptr, name())), tr("Checking for updates\u2026"), -1, ""};
  auto opened = system->open(first, [state, run, err] {
    if (state->stopped.exchange(true)) return;
    err->say("The player closed the progress window and chose to stop.");
    run.cancel();
  });
  // The claim is given back so that another launcher can take it, and `none` carries the caller's
  // own scope because `run` is now cancelled.
  if (!opened) {
    run.cancel();
    answer.claim.reset();
    err->say(sayf("The progress window could not open: {}", opened.error().text()));
    return none;
  }
  {
    std::lock_guard g(state->mu);
    state->window = std::move(*opened);
    state->claim = std::move(answer.claim);
  }

  launcher::EventSink aside = l.Events;
  l.Events = [state, aside, name, closeAfter](const launcher::Event& e) {
    if (aside) aside(e);
    auto words = progressWords(name(), e);
    std::lock_guard g(state->mu);
    if (words.show && state->window && !state->closed) {
      state->last = words.line;
      state->window->Show(words.line);
    }
    // Several events can end the start, such as "running" and then "done"; `closing` lets just the
    // first start a timer. Replacing a waiting jthread here would join it while holding the `mu`
    // it needs.
    if (words.end && !state->closing && !state->closed) {
      state->closing = true;
      // The game runs: from now on closing the window just closes it.
      state->last.Settled = true;
      if (state->window) state->window->Show(state->last);
      state->timer = std::jthread([state, closeAfter] {
        {
          std::unique_lock lk(state->mu);
          // True means the end function cancelled the wait and does the closing itself; false
          // means `closeAfter` has passed.
          if (state->wake.wait_for(lk, closeAfter, [&] { return state->cancelTimer; })) return;
        }
        state->close();
      });
    }
  };

  auto end = [state, &l, aside, run] {
    l.Events = aside;
    std::jthread timer;
    {
      std::lock_guard g(state->mu);
      state->cancelTimer = true;
      // Joined outside the lock, since the timer thread must take `mu` again to leave its wait.
      timer = std::move(state->timer);
    }
    state->wake.notify_all();
    if (timer.joinable()) timer.join();
    state->close();
    run.cancel();
  };
  return {run, [state] { return state->stopped.load(); }, end, false};
}

}  // namespace tessaron::app
