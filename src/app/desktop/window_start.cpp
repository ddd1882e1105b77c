#include "app/desktop/window_start.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "app/desktop/desktop_notices.h"
#include "app/desktop/gui_module.h"
#include "app/desktop/progress_start.h"
#include "app/desktop/system_view.h"
#include "app/desktop/web_view_start.h"
#include "app/terminal/system_openers.h"
#include "common/cleanup.h"
#include "common/language.h"
#include "common/text.h"
#include "gui/trace.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/usage/usage.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/posix_io.h"
#include "platform/run_claim.h"
#include "platform/system.h"
#include "window/bridge.h"
#include "window/page_assembly.h"
#include "window/page_state.h"

namespace tessaron::app {

namespace {

constexpr auto kTrialTime = std::chrono::seconds(10);
// The player's switch to draw the window's page with the GPU.
constexpr std::string_view kWindowGPU = "TESSARON_WINDOW_GPU";

// What the start-up said before the window was there: the window's notice,
// or the lines of the windowless run when it falls back.
struct Said {
  std::mutex mu;
  std::vector<std::string> lines;
};

struct FallBack {
  Writer& out;
  Writer& err;
  launcher::Launcher& l;
  launcher::EventSink kept;
  std::shared_ptr<Said> said;
  WindowAnswer operator()(const std::string& reason, const std::string& details = "") const {
    err.say(
        sayf("The launcher's window could not open ({}). It will update and start the game without it, and a sign-in or a checkout opens "
             "in the browser.",
             reason));
    if (!details.empty()) err.say(sayf("Details: {}", details));
    l.Events = kept;
    std::lock_guard g(said->mu);
    for (const auto& line : said->lines) out.line(line);
    return {0, false};
  }
};

// Ends the window when the command is cancelled (an interrupt), and lets the
// trial marker go once the window has lived its first seconds.
class Watch {
 public:
  Watch(const Scope& scope, SystemView& view, std::string marker) {
    task_ = std::jthread([&scope, &view, marker = std::move(marker), this](std::stop_token stop) {
      auto trialEnd = std::chrono::steady_clock::now() + kTrialTime;
      std::unique_lock lk(mu_);
      while (!stop.stop_requested()) {
        if (scope.cancelled()) {
          view.Terminate();
          return;
        }
        if (!marker.empty() && std::chrono::steady_clock::now() >= trialEnd) {
          platform::removePath(marker);
          trialEnd = std::chrono::steady_clock::time_point::max();
        }
        cv_.wait_for(lk, stop, std::chrono::milliseconds(100), [] { return false; });
      }
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread task_;
};

// The window's claim of its data folder answers another start by bringing
// the window forward, once there is one.
struct PresentSlot {
  std::mutex mu;
  std::shared_ptr<SystemView> view;
  bool present() {
    std::lock_guard g(mu);
    return view && view->Present();
  }
  void set(std::shared_ptr<SystemView> v) {
    std::lock_guard g(mu);
    view = std::move(v);
  }
};

std::string joined(Said& said) {
  std::lock_guard g(said.mu);
  std::string out;
  for (const auto& line : said.lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

}  // namespace

TrialMarker trialMarker(const std::string& path, std::string_view build) {
  auto kept = platform::readFile(path, 64);
  if (!kept) return TrialMarker::None;
  if (trimSpace(*kept) != build) return TrialMarker::OtherBuild;
  // The launcher whose window is on trial holds a lock on its marker: only
  // a marker nobody holds was left by a launcher that ended.
  auto lock = platform::LockFile::open(path);
  if (!lock) return TrialMarker::Crashed;
  auto taken = lock->tryLock();
  if (taken && !*taken) return TrialMarker::Live;
  return TrialMarker::Crashed;
}

WindowAnswer runWindow(const Scope& scope, launcher::Launcher& l, const WindowStart& w, std::shared_ptr<Writer> out,
                       std::shared_ptr<Writer> err) {
  // The page (its fonts encoded, the mark drawn) is assembled while the
  // graphical module loads, rather than in front of the web view.
  auto assembling = std::async(std::launch::async, [] { return &window::Page(); });
  auto said = std::make_shared<Said>();
  FallBack fallBack{*out, *err, l, l.Events, said};
  l.Events = [said](const launcher::Event& e) {
    if (e.Message.empty()) return;
    std::lock_guard g(said->mu);
    said->lines.push_back(e.Message.shown());
  };

  // One launcher per data folder shows its window (or its progress): a
  // second start, a double-click say, brings that window forward and ends.
  auto slot = std::make_shared<PresentSlot>();
  std::string claimName = progressClaimName(l.Root);
  auto claim = platform::claimRun(claimName, l.Root, [slot] { return slot->present(); });
  if (claim.heldByOther) {
    if (platform::bringRunForward(claimName, l.Root, std::chrono::seconds(5))) {
      err->say("Another Tessaron Launcher is already open: its window was brought forward, and this one ends.");
      return {0, true};
    }
    err->say("Another Tessaron Launcher is running, but it shows no window: this one goes on.");
  }

  // A window that took the whole launcher down in its first seconds last
  // time is not tried again by the same build.
  std::string buildText = std::to_string(w.build);
  std::string marker = w.trial ? platform::joinPath(l.Root, "window-trial") : "";
  // Ended once, from whichever comes first: the window closing, this
  // function's end, or a hand-over to a new launcher build from one of the
  // window's tasks (which runs no clean-up of this process).
  struct TrialEnd {
    std::mutex mu;
    std::string marker;
    platform::LockFile lock;
    bool done = false;
    void operator()() {
      std::lock_guard g(mu);
      if (done) return;
      done = true;
      if (!marker.empty()) platform::removePath(marker);
      lock.close();
    }
  };
  auto endTrial = std::make_shared<TrialEnd>();
  endTrial->marker = marker;
  if (w.trial) {
    switch (trialMarker(marker, buildText)) {
      case TrialMarker::Crashed:
        return fallBack(fmt::format("it stopped the launcher the last time it opened; delete {} to try it again", marker));
      case TrialMarker::Live:
        err->say("Another Tessaron Launcher's window is opening: this one ends.");
        return {0, true};
      default:
        break;
    }
    if (auto r = platform::writeFileAtomic(marker, buildText + "\n", 0644); !r)
      return fallBack("its trial can't be kept: " + r.error().text());
    if (auto opened = platform::LockFile::open(marker); opened && opened->tryLock().value_or(false)) endTrial->lock = std::move(*opened);
  }
  Cleanup dropMarker{[endTrial] { (*endTrial)(); }};

  // A display that goes away (a logout) ends the process at once: the
  // marker goes first, or the window would stay off for good. Set before
  // the view opens, since the window is on screen before the view is made.
  static std::string lostMarker;
  if (!marker.empty())
    if (auto gui = loadGui()) {
      lostMarker = marker;
      (*gui)->onDisplayLost([](void* path) { platform::removePath(*static_cast<std::string*>(path)); }, &lostMarker);
    }

  const auto& assembled = *assembling.get();
  if (!assembled) return fallBack("its page is damaged: " + assembled.error().text());
  std::string page = *assembled;

  // Drawing with the GPU is the player's choice: on the CPU the page draws
  // the same everywhere, and a GPU driver's fault can't leave it blank.
  bool gpu = platform::getEnv(std::string(kWindowGPU)).value_or("") == "1";
  auto host = openWebView(l.Root, false, w.automation, gpu);
  if (!host) {
    std::string words = launcher::WordsOr(host.error(), std::string_view()).shown();
    return words.empty() ? fallBack(host.error().text()) : fallBack(words, host.error().text());
  }
  auto view = std::make_shared<SystemView>(std::move(*host));
  slot->set(view);
  err->say(sayf("The launcher's window uses {}.", view->Runtime()));
  if (view->Runtime().starts_with("WebKitGTK"))
    err->line(gpu ? fmt::format("The window draws its page with the GPU ({}=1).", kWindowGPU)
                  : fmt::format("The window draws its page on the CPU; {}=1 draws it with the GPU.", kWindowGPU));
  std::string frame = view->Frame();
  err->line(frame.empty() ? "The window keeps the system's title bar: this web view can't let the page's bar move the window."
                          : "The window's title bar is the launcher's own.");
  if (!frame.empty()) {
    static constexpr std::string_view kTag = "<html lang=\"en\" data-frame=\"\">";
    if (auto at = page.find(kTag); at != std::string::npos)
      page.replace(at, kTag.size(), fmt::format("<html lang=\"en\" data-frame=\"{}\">", frame));
  }

  window::Options o;
  o.Launcher = l;
  o.Launcher.Events = nullptr;
  o.Launcher.BeforeHandOver = [endTrial] { (*endTrial)(); };
  o.Account = w.account;
  o.Build = w.build;
  o.Notice = joined(*said);
  o.Open = systemBrowser;
  o.Logf = [err](const std::string& line) { err->line(line); };
  o.LogFolder = launcher::GameLogFolder(platform::systemName(), platform::getEnv, "Morvale");
  o.OpenFolder = systemFolder;
  o.Usage = std::dynamic_pointer_cast<launcher::Usage>(l.Usage);
  o.ReloadWindow = w.pageReload;
  // The system's scheduler, start-up list and notices.
  o.Scheduler = launcher::systemScheduler();
  o.Autostart = launcher::startWithComputer();
  o.Program = l.Self;
  o.ProgramFlags = l.SelfArgs;
  o.Notify = desktopNotices();
  // The language chosen at start (the flag, the setting, the system's); a
  // new choice in the window switches the launcher's own words too.
  o.Language = currentLanguage();
  o.SystemLanguage = systemLanguage();
  o.UseLanguage = [](const std::string& tag) { useLanguage(tag); };
  // Driven tests can't click through the system's folder chooser: a test
  // build answers it with this folder instead.
  if (w.automation)
    if (auto chosen = platform::getEnv("TESSARON_TEST_CHOSEN_FOLDER")) o.ChosenFolderForTests = *chosen;
  auto bridge = window::Bridge::New(scope, std::move(o));

  // A click on one of the launcher's notices brings the window forward on its game.
  window::Bridge* shown = bridge.get();
  onNoticeClicked([slot, shown](const std::string& game) {
    slot->present();
    shown->showGame(game);
  });
  Cleanup noClicks{[] { onNoticeClicked(nullptr); }};

  Status ready = bridge->Attach(view);
  if (ready) ready = view->SetTitle("Tessaron Launcher");
  if (ready) ready = view->SetSize(720, 520, true);
  if (ready) ready = view->SetSize(1040, 720, false);
  if (ready && w.minimized) (void)view->WindowAction("minimize");
  if (ready) {
    // The page comes with its first state, the list kept here included, and
    // draws the library from it at once; a reload later asks for the state.
    bridge->showKept();
    bridge->read(w.tookOver);
    ready = view->SetHTML(page, window::withFirstState(page, window::encode(bridge->State())));
    gui::trace("first state given");
  }
  if (!ready) {
    slot->set(nullptr);
    view->Destroy();
    bridge->Close();
    return fallBack(ready.error().text());
  }

  Status ran;
  {
    Watch watch(scope, *view, marker);
    ran = view->Run();
  }
  slot->set(nullptr);
  view->Destroy();
  // The window is gone: it can no longer take the launcher down, and a later
  // start (while a game it started still runs) opens a window of its own.
  (*endTrial)();
  claim.claim.reset();
  // Waits for what the window started, a game it started included.
  bridge->Close();
  if (!ran) {
    err->say(sayf("The launcher's window: {}", ran.error().text()));
    return {1, true};
  }
  return {0, true};
}

}  // namespace tessaron::app
