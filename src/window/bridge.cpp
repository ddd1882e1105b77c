// The bridge's life: made, attached, pushing to the page, closed.
#include "window/bridge.h"

#include <fmt/format.h>

#include <thread>

#include "common/language.h"
#include "launcher/errors/errors.h"

namespace tessaron::window {

namespace {

// Marked for translation here and put into words by State each time it makes the offer.
constexpr std::string_view kOfferPrice =
    N_("Morvale's subscription is $10 a month, in US dollars, billed monthly. It opens the paid zones. Free zones need no subscription.");
constexpr std::string_view kOfferReset =
    N_("Before you pay: the alpha may be reset. During the alpha, updates keep your characters, belongings and progress wherever they "
       "can, in the paid zones too, so a reset is rare. We'd reset only for a serious problem an update can't fix, and from the beta "
       "nothing resets. We announce a reset at least 7 days ahead unless the problem can't wait.");

}  // namespace

Bridge::Bridge(const Scope& parent, Options opts) : o(std::move(opts)), ctx(parent.child()) {}

std::unique_ptr<Bridge> Bridge::New(const Scope& parent, Options opts) {
  std::unique_ptr<Bridge> b(new Bridge(parent, std::move(opts)));
  Bridge* self = b.get();
  // `self` is a bare pointer, held by the callbacks and the watcher below. It stays right because
  // the Bridge lives on the heap and isn't moved when the unique_ptr is returned.
  b->o.Launcher.Events = [self](const launcher::Event& e) { self->event(e); };
  b->o.Launcher.Log = nullptr;
  b->options = launcher::LoadWindowOptions(b->o.Launcher.Root);
  b->language = chosenLanguage(b->o.Language, b->options.Language, b->o.SystemLanguage);
  b->downloadLimit = b->o.Launcher.DownloadLimit;
  b->signedIn = b->o.Account && b->o.Account->SignedInHere();
  b->queue = std::make_unique<launcher::DownloadQueue>(
      launcher::DownloadQueue::Options{b->o.Launcher.Root, "window", [self] { return launcher::queueFromRecords(self->copyBase()); },
                                       [self](const std::string& line) { self->logf("{}", line); }});
  if (b->o.Notify) {
    b->notifier.emplace(b->o.Notify, [self](const std::string& line) { self->logf("{}", line); });
    b->notifier->setOn(!b->options.NotificationsOff);
  }
  // Started last: the thread may run at once and must find the options, queue and notifier already
  // set.
  b->watcher = std::jthread([self](std::stop_token stop) { self->watch(stop); });
  return b;
}

Bridge::~Bridge() { Close(); }

bool Bridge::closed() const {
  std::lock_guard g(mu);
  return closing;
}

std::string Bridge::wordsOr(const Error& err, std::string_view fallback) {
  logf("{}", err.text());
  return launcher::WordsOr(err, fallback).shown();
}

// Call with `mu` held, the lock under which Close sets `closing`: after that no task is admitted,
// so the counts can only fall. Each true must be followed by one start with the same `play`.
bool Bridge::admitLocked(bool play) {
  if (closing) return false;
  std::lock_guard g(tasksMu);
  ++(play ? plays : ops);
  return true;
}

void Bridge::done(bool play) {
  std::lock_guard g(tasksMu);
  --(play ? plays : ops);
  // Notified with tasksMu still held, so Close can't see the count reach zero, finish and let the
  // Bridge be destroyed before the notify is over.
  tasksCv.notify_all();
}

// The thread is detached; the count from admitLocked, taken off by `done`, is what Close waits on
// in place of a join.
void Bridge::start(bool play, std::function<void()> fn) {
  std::thread([this, play, fn = std::move(fn)] {
    fn();
    done(play);
  }).detach();
}

launcher::Launcher Bridge::copyBase() {
  // The whole launcher is copied under baseMu, so the caller works on its own copy without a lock.
  std::lock_guard g(baseMu);
  return o.Launcher;
}

Result<launcher::Launcher> Bridge::forGame(const std::string& id, const launcher::Catalogue& c) {
  std::lock_guard g(baseMu);
  launcher::Launcher copy = o.Launcher;
  // Without a catalogue the list is the first game alone, and the base is its launcher.
  if (copy.CatalogueURL.empty() && id == "morvale") return copy;
  return copy.ForGame(id, c);
}

Status Bridge::Attach(std::shared_ptr<View> v) {
  // The gate is asked before `this` is touched. Each callback holds its own copy of `calls`, so
  // one arriving late still has a gate to turn it away.
  if (auto r = v->Guard([this, gate = calls](const Navigation& n) {
        if (CallGate::Inside in(*gate); in) leave(n);
      });
      !r)
    return failure(Error::wrap("guarding the page: " + r.error().text(), r.error()));
  view.store(v);
  // Told of a page that ends before any call is bound, so an end while
  // binding still brings the page back.
  v->Ended([this, gate = calls](const std::string& why) {
    if (CallGate::Inside in(*gate); in) pageEnded(why);
  });
  for (const auto& b : bindingTable()) {
    // `b` is held by reference, which the static table allows. An enter that succeeds needs its
    // leave, or closeAndWait in Close would go on waiting.
    auto r = v->Bind(std::string(b.name), [this, gate = calls, &b](const std::vector<std::string>& args) -> Result<std::string> {
      if (!gate->enter()) return encode(Answer::Refused(Words(kClosing).shown()));
      auto answer = b.call(*this, args);
      gate->leave();
      return answer;
    });
    if (!r) return failure(Error::wrap(fmt::format("binding {}: {}", b.name, r.error().text()), r.error()));
  }
  return bindWindow(v);
}

// The bridge's fields are read under one hold of `mu`, so the page isn't sent a mix of two
// moments. Callers must not hold the lock.
PageState Bridge::State() {
  std::lock_guard g(mu);
  PageState s;
  s.build = o.Build;
  s.notice = o.Notice;
  s.loading = loading;
  // The offline banner says the kept list is shown; with nothing kept the
  // problem says so instead.
  s.offline = offline && offlineKept;
  s.problem = problem;
  s.list_note = loading ? listNote : std::string();
  s.account_stale = accountStale;
  s.signed_in = signedIn;
  s.games.reserve(cat.Games.size());
  for (const auto& game : cat.Games) s.games.push_back(cardLocked(game));
  s.catalogue = cat.Sequence;
  s.has_account = o.Account != nullptr;
  s.signing_in = signingIn;
  s.account_problem = signProblem;
  s.unconfirmed = unconfirmed;
  s.account_note = accountNote;
  s.fuller_log = options.VerboseLog;
  s.playtime_off = options.PlaytimeOff;
  s.language = language;
  s.dir = rightToLeft(language) ? "rtl" : "ltr";
  s.language_setting = options.Language;
  s.zoom = options.Zoom;
  s.log_folder = o.LogFolder;
  s.usage_offered = o.Usage != nullptr;
  s.usage_data = o.Usage && o.Usage->On();
  s.download_limit = downloadLimit;
  // Needs the cards made above, so it can't move before them.
  s.places = placesLocked(s.games);
  s.reserve = static_cast<std::int64_t>(launcher::kDiskReserve);
  s.choosing_folder = choosingFolder;
  s.chosen_folder = chosenFolder;
  DownloadSettings d;
  d.at_once = options.QueueMax;
  // Kept as an "off" flag and sent as "on": ResumeOff false gives resume true. Pausing and
  // notifications are turned round the same way.
  d.resume = !options.ResumeOff;
  d.auto_update = options.autoUpdate();
  d.update_from = options.updateFrom();
  d.update_until = options.updateUntil();
  d.closed_offered = o.Scheduler != nullptr && !o.Program.empty();
  d.scheduler_problem = schedulerProblem;
  d.pause_while_playing = !options.PlayPauseOff;
  d.notifications = !options.NotificationsOff;
  d.notifications_offered = notifier.has_value();
  d.start_with_computer = options.StartWithComputer;
  d.autostart_offered = o.Autostart != nullptr && !o.Program.empty();
  d.autostart_problem = autostartProblem;
  d.paused = pausedFor;
  s.downloads = std::move(d);
  // Without an account service the subscription fields keep their defaults.
  if (!o.Account) return s;
  s.subscribing = subscribing;
  s.subscribe_problem = subProblem;
  s.checkout = checkout;
  if (sub) {
    auto now = sysNow();
    s.subscription = SubscriptionLine{sub->Subscribed, sub->Renewing, sub->Describe(now)};
  }
  // Offered only when online, with no subscription known or with its Checkout "open"; a
  // subscription with any other Checkout gets no offer.
  if (!offline && (!sub || sub->Checkout == "open")) s.offer = SubscribeOffer{Words(kOfferPrice).shown(), Words(kOfferReset).shown()};
  return s;
}

void Bridge::push(const std::string& message) {
  // Before Attach there is no view and the message is dropped, not kept for later. The local copy
  // holds on to the view through Eval.
  if (auto v = view.load()) v->Eval(receiveScript(message));
}

void Bridge::pushState() { push(stateMessage(State())); }

void Bridge::event(const launcher::Event& e) {
  // A new version that didn't start is rolled back while the game is
  // played: the card says so once the version before it is current again.
  // A version that played a while before it failed did start: the card
  // says how it ended.
  if (e.Op == "start" && e.Stopped) {
    std::string id = e.Game.empty() ? "morvale" : e.Game;
    std::lock_guard g(mu);
    howItEnded.insert_or_assign(id, *e.Stopped);
  }
  if (e.Op == "rollback") {
    std::string id = e.Game.empty() ? "morvale" : e.Game;
    std::lock_guard g(mu);
    if (e.Stage == "switching") {
      wentBackFrom.try_emplace(id, e.Version);  // the stage's first event names the version that failed
    } else if (e.Stage == "done" || e.Stage == "failed") {
      auto from = wentBackFrom.find(id);
      // With "switching" naming 1.3 and "done" naming 1.2, the note says the launcher went from
      // 1.3 back to 1.2. A "done" with no "switching" before it, or a "failed", writes no note.
      if (from != wentBackFrom.end() && e.Stage == "done" && !e.Version.empty()) {
        auto how = howItEnded.find(id);
        notes[id] =
            how != howItEnded.end()
                ? tr("Version {version} stopped with an error ({how}) after {time}, so the launcher went back to {previous}.",
                     arg("version", from->second), arg("how", how->second.how), arg("time", how->second.ranFor), arg("previous", e.Version))
                : trf("Version {} didn't start, so the launcher went back to {}.", from->second, e.Version);
        noteKinds.erase(id);
      }
      // Cleared after success and failure alike, so the next rollback of this game starts afresh.
      if (from != wentBackFrom.end()) wentBackFrom.erase(from);
      howItEnded.erase(id);
    }
  }
  push(eventMessage(e));
}

void Bridge::Close() {
  // The destructor calls Close too, so a second call must do nothing.
  if (ended.exchange(true)) return;
  stopReloads();
  watcher.request_stop();
  if (watcher.joinable()) watcher.join();
  {
    std::lock_guard g(mu);
    closing = true;
    // Tasks marked "play" are passed over: Close waits below until they end by themselves, while
    // the rest are told to stop.
    for (auto& [id, scope] : cancels)
      if (busy[id] != "play") scope.cancel();
    if (stopRead) stopRead->cancel();
    if (stopSignIn) stopSignIn->cancel();
    if (stopSubscribe) stopSubscribe->cancel();
  }
  std::unique_lock g(tasksMu);
  tasksCv.wait(g, [this] { return ops == 0; });
  // What waits in the queue, and what a close stopped, is the next window's to go on with.
  g.unlock();
  // Done between the two waits, so the queue is given up while a game may still be running. The
  // lock is open meanwhile, as `done` needs it when a game ends.
  if (auto r = queue->leaveMine(); !r) logf("The download queue: {}", r.error().text());
  g.lock();
  tasksCv.wait(g, [this] { return plays == 0; });
  g.unlock();
  // Cancelled only after the games have ended, since scopes made from `ctx` end with it.
  ctx.cancel();
  // Calls and the view's callbacks are not counted tasks: they end with the
  // cancellation, and none outlives the bridge.
  calls->closeAndWait();
}

}  // namespace tessaron::window
