// The page again after it ended (its web process gone, or its document
// replaced): at once, at most three times a minute; past that, once more when
// the oldest of those reloads is a minute old.
#include <optional>

#include "common/text.h"
#include "window/bridge.h"
#include "window/stopped_page.h"

namespace tessaron::window {

void Bridge::pageEnded(const std::string& why) {
  auto now = std::chrono::steady_clock::now();
  std::optional<Duration> wait;
  {
    std::lock_guard g(reloadMu);
    std::erase_if(reloads, [&](auto t) { return now - t >= o.ReloadWindow; });
    if (reloads.size() >= kReloadsPerWindow) {
      if (reloadLater || ctx.cancelled()) return;
      wait = std::chrono::duration_cast<Duration>(o.ReloadWindow - (now - reloads.front()));
      reloadLater = ctx.child();
    } else {
      reloads.push_back(now);
    }
  }
  if (wait) {
    // The page's lock and the reloads' are never held together: the later
    // reload is claimed above, and counted as a task here.
    bool admitted;
    {
      std::lock_guard lk(mu);
      admitted = admitLocked(false);
    }
    std::lock_guard g(reloadMu);
    if (!admitted || !reloadLater) {
      reloadLater.reset();
      if (admitted) done(false);
      return;
    }
    Scope later = *reloadLater;
    auto seconds = std::chrono::ceil<std::chrono::seconds>(*wait);
    logf("The launcher's page ended again; it is loaded again in {} (at most {} times in {}).", formatDuration(seconds), kReloadsPerWindow,
         formatDuration(o.ReloadWindow));
    // The ended page's last picture would stay, looking alive but deaf to
    // every press: a page of the launcher's own says what happened and when
    // it comes back, and keeps a way to close the window.
    if (auto v = view.load()) {
      if (auto r = v->Show(stoppedPage(seconds)); !r)
        logf("The launcher's window could not say that its page stopped: {}", r.error().text());
    }
    start(false, [this, later, wait = *wait, why] {
      if (!later.waitFor(wait)) return;
      {
        std::lock_guard g(reloadMu);
        reloadLater.reset();
      }
      if (!ctx.cancelled()) pageEnded(why);
    });
    return;
  }
  auto v = view.load();
  if (!v || ctx.cancelled()) return;
  logf("The launcher's page ended: {}; loading it again.", why);
  if (auto r = v->Reload(); !r) {
    logf("The launcher's page could not be loaded again: {}", r.error().text());
    return;
  }
  // The new page lost what the old one held.
  pushState();
}

void Bridge::stopReloads() {
  std::lock_guard g(reloadMu);
  if (reloadLater) reloadLater->cancel();
  reloadLater.reset();
}

}  // namespace tessaron::window
