/*
 * Sends notices through the graphical module's function table and passes clicks on them to one
 * replaceable handler, which a mutex guards because clicks arrive on another thread.
 */
#include "app/desktop/desktop_notices.h"

#include <mutex>

#include "app/desktop/gui_module.h"

namespace tessaron::app {

namespace {

std::mutex clickMu;
std::function<void(const std::string&)>* clickFn = nullptr;

void clicked(void*, const char* game) {
  // Copied under the lock but called after its release, so a handler that itself calls
  // onNoticeClicked doesn't deadlock on clickMu.
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard g(clickMu);
    if (clickFn) fn = *clickFn;
  }
  if (fn && game != nullptr) fn(game);
}

}  // namespace

launcher::Notifier::Send desktopNotices() {
  return [](const launcher::Notice& n) -> Status {
    auto gui = loadGuiModule();
    if (!gui) return failure(gui.error());
    char why[256] = "";
    if ((*gui)->notify(n.title.c_str(), n.body.c_str(), n.game.c_str(), why, sizeof why) != 0)
      return failure(Error::make(why[0] != '\0' ? why : "the notice wasn't shown"));
    return {};
  };
}

void onNoticeClicked(std::function<void(const std::string& game)> fn) {
  auto gui = loadGuiModule();
  {
    std::lock_guard g(clickMu);
    delete clickFn;
    // An empty function leaves clickFn null, and later clicks are dropped.
    clickFn = fn ? new std::function<void(const std::string&)>(std::move(fn)) : nullptr;
  }
  if (gui) (*gui)->onNoticeClicked(clicked, nullptr);
}

}  // namespace tessaron::app
