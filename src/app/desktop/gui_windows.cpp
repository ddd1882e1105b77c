// The windows of a windowless run, through the graphical module: the progress
// window with this platform's claim and bringing forward, and the message box.
#include <mutex>

#include "app/desktop/gui_module.h"
#include "app/desktop/log_outputs.h"
#include "app/desktop/progress_start.h"
#include "gui/gui_api.h"

namespace tessaron::app {

namespace {

// Owns one open progress window. A null handle_ means closed, and mu_ guards it because events,
// the closing timer and another launcher's request may come from different threads.
class ModuleWindow final : public progressWindow {
 public:
  ModuleWindow(const TessaronGuiApi* api, void* handle, std::unique_ptr<std::function<void()>> stop)
      : api_(api), handle_(handle), stop_(std::move(stop)) {}
  ~ModuleWindow() override { Close(); }
  void Show(const progressLine& line) override {
    std::lock_guard g(mu_);
    if (!handle_) return;
    // Only points into the strings of `line`, which must live until the call returns.
    TessaronProgressLine l{line.Heading.c_str(), line.Detail.c_str(), line.Percent, line.Note.c_str(), line.Settled ? 1 : 0};
    api_->progressShow(handle_, &l);
  }
  void Close() override {
    void* h;
    {
      // The handle is taken under the lock and closed outside it. A second Close, such as the
      // destructor's, finds null and does nothing, and a call that comes in during the closing
      // isn't held up.
      std::lock_guard g(mu_);
      h = handle_;
      handle_ = nullptr;
    }
    if (h) api_->progressClose(h);
  }
  bool Present() override {
    std::lock_guard g(mu_);
    return handle_ && api_->progressPresent(handle_) == 1;
  }

 private:
  const TessaronGuiApi* api_;
  std::mutex mu_;
  void* handle_;
  std::unique_ptr<std::function<void()>> stop_;  // outlives the window, which may call it
};

// Turns the module's plain callback into a call of the stop function; `context` is the pointer
// openWindow passed and must still be alive.
void callStop(void* context) { (*static_cast<std::function<void()>*>(context))(); }

Result<std::unique_ptr<progressWindow>> openWindow(const progressLine& first, std::function<void()> stop) {
  auto api = loadGui();
  if (!api) return failure(api.error());
  // Kept on the heap so that its address, which the module holds, stays the same when ownership
  // moves to the ModuleWindow.
  auto owned = std::make_unique<std::function<void()>>(std::move(stop));
  TessaronProgressLine l{first.Heading.c_str(), first.Detail.c_str(), first.Percent, first.Note.c_str(), first.Settled ? 1 : 0};
  char why[512] = {0};
  void* handle = (*api)->progressOpen(&l, callStop, owned.get(), why, sizeof why);
  if (!handle) return failure(Error::make(why[0] ? why : "the progress window did not open"));
  return std::unique_ptr<progressWindow>(std::make_unique<ModuleWindow>(*api, handle, std::move(owned)));
}

}  // namespace

void systemMessageBox(const std::string& title, const std::string& text) {
  // A C string ends at its first NUL, so such a text would be cut short; no box is shown instead.
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  auto api = loadGui();
  if (api) (*api)->messageBox(title.c_str(), text.c_str());
}

// Both the claim and the request derive the name from the root, so two launchers on one data
// folder meet at the same claim.
const progressSystem* nativeProgress() {
  static const progressSystem system{
      [](const std::string& root, std::function<bool()> forward) {
        return platform::claimRun(progressClaimName(root), root, std::move(forward));
      },
      [](const std::string& root, Duration wait) { return platform::bringRunForward(progressClaimName(root), root, wait); },
      openWindow,
  };
  return &system;
}

}  // namespace tessaron::app
