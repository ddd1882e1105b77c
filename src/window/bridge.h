// The model behind the launcher's window: everything the page shows, the calls
// the page makes, the slow work those calls start, and what is pushed back to
// the page. It knows the window only through the View it is attached to.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/scope.h"
#include "launcher/account/account.h"
#include "launcher/catalogue/catalogue.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/window_options.h"
#include "launcher/notify/notifier.h"
#include "launcher/queue/download_queue.h"
#include "launcher/schedule/autostart.h"
#include "launcher/schedule/scheduler_job.h"
#include "launcher/usage/usage.h"
#include "window/bindings.h"
#include "window/call_gate.h"
#include "window/hold_timed_mutex.h"
#include "window/page_state.h"
#include "window/view.h"

namespace tessaron::window {

// How often the page is loaded again after its web process ended.
inline constexpr auto kReloadWindow = std::chrono::seconds(60);
inline constexpr std::size_t kReloadsPerWindow = 3;

struct Options {
  // The first game's launcher, with the root folder and the release and
  // catalogue addresses; only ever copied, never run itself.
  launcher::Launcher Launcher;
  std::shared_ptr<launcher::Account> Account;  // none: every account feature refuses
  std::uint64_t Build = 0;
  std::string Notice;                                    // the launcher's own banner; may be empty
  std::function<Status(const std::string&)> Open;        // opens an address in the browser; may be empty
  std::function<void(const std::string&)> Logf;          // one line to the launcher's log; may be empty
  std::string LogFolder;                                 // the first game's log folder; may be empty
  std::function<Status(const std::string&)> OpenFolder;  // may be empty
  std::shared_ptr<launcher::Usage> Usage;                // none: no usage data is sent
  // How long a reading of the list waits for the account service's answers, all together.
  Duration AccountPatience = std::chrono::seconds(15);
  // The page ending a fourth time within this is loaded again only once the
  // first of those reloads is this old.
  Duration ReloadWindow = kReloadWindow;
  // Test builds: the folder the chooser answers at once, instead of opening.
  std::optional<std::string> ChosenFolderForTests;

  // The desktop's own facilities; each may be none, and its setting is then
  // not offered. The system's scheduler runs the updates with the window
  // closed, the start-up entry starts the launcher with the computer, and
  // notices tell of work that ended while the window was not in front.
  std::shared_ptr<launcher::SystemScheduler> Scheduler;
  std::shared_ptr<launcher::StartWithComputer> Autostart;
  std::string Program;                    // the launcher's program file, as the scheduler and the start-up entry start it
  std::vector<std::string> ProgramFlags;  // the flags it was started with (its data folder, its addresses)
  launcher::Notifier::Send Notify;
  // How often the queue looks for a turn another launcher gave back and for
  // games that started or ended.
  Duration QueuePoll = std::chrono::milliseconds(500);
  // With games updating by themselves, how often the open window reads the
  // list again for new versions.
  Duration ReadEvery = std::chrono::hours(1);

  // The language the launcher speaks now (a tag: "de"), chosen at start from
  // the flag, the setting and the system's; empty: the setting's, else the
  // system's. SystemLanguage is what the setting "" means. UseLanguage,
  // which may be empty, switches the launcher's own words when the player
  // picks another language.
  std::string Language;
  std::string SystemLanguage;
  std::function<void(const std::string&)> UseLanguage;
};

inline constexpr std::string_view kSomethingWrong = N_("Something went wrong. Try again, and if it keeps happening, contact support.");
inline constexpr std::string_view kNoAccountService =
    N_("This launcher can't sign in to Morvale accounts. Get the newest launcher from the download page.");
inline constexpr std::string_view kClosing = N_("The launcher's window is closing.");

// A failure that is only the player's or the window's request to stop.
bool cancellation(const Error& err);

// The bytes a stopped download left in a game's downloads folder.
std::int64_t keptBytes(const std::string& downloads);
// Who queued an item of another launcher, in words: "from the command line".
std::string queuedWords(const std::string& by);

// The `morvaleWindow` call of a page that draws its own title bar.
Result<std::string> windowCall(TitleBar& bar, const std::vector<std::string>& args);

class Bridge {
 public:
  static std::unique_ptr<Bridge> New(const Scope& parent, Options o);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  Status Attach(std::shared_ptr<View> view);
  PageState State();
  // Shows the list kept on this computer, when there is one and nothing is
  // listed yet: the window's first state can hold the library before any
  // reading has begun.
  void showKept();
  // Starts a reading of the list, and when asked an update of the first game after it.
  Answer read(bool thenUpdate);
  // After a take-over: the first game's install or update the player asked
  // the build before for, else the new build's confirmation.
  void afterTakeOver();
  // Cancels what may be cancelled, waits for every task (running games
  // included) and ends the bridge's scope.
  void Close();

  // The page's web process ended (`why` in plain words): the page is loaded
  // again, at most three times a minute.
  void pageEnded(const std::string& why);
  void stopReloads();

  // The page's calls.
  // `place`: where an install puts a game not installed yet, or where a move
  // takes it ("" the data folder); nothing: the game's own.
  Answer Act(const std::string& id, const std::string& action, std::optional<std::string> place = std::nullopt);
  // Opens the system's folder chooser; the folder chosen comes in the state.
  Answer ChooseFolder();
  // "Locate an installed copy…" of a game not installed: opens the system's
  // folder chooser; the folder chosen comes in the game's card, to be taken
  // with the action "adopt" (its files moved on the same disk) or
  // "adopt-keep" (copied), the folder as its place.
  Answer ChooseCopy(const std::string& id);
  Answer Cancel(const std::string& id);
  // The download queue: a queued game first among those waiting.
  Answer QueueFront(const std::string& id);
  // The downloads' and updates' settings.
  Answer SetQueueMax(const std::string& atOnce);  // "1" to "3"
  Answer SetResume(bool on);
  // "open", "closed" (with the window closed too, between `from` and
  // `until`, "HH:MM") or "never".
  Answer SetAutoUpdate(const std::string& mode, const std::string& from, const std::string& until);
  Answer SetGameAutoUpdate(const std::string& id, bool on);
  Answer SetPauseWhilePlaying(bool on);
  Answer SetNotifications(bool on);
  Answer SetStartWithComputer(bool on);
  // A notice about the game was clicked: the page shows its card.
  void showGame(const std::string& id);
  Answer SetFullerLog(bool on);
  Answer SetUsageData(bool on);
  // The download speed limit, a rate as the -limit-rate flag takes it ("2M",
  // "0" for none): kept in window-options.json and used from the next download.
  Answer SetDownloadLimit(const std::string& rate);
  // "Keep my playtime": off forgets what was kept.
  Answer SetKeepPlaytime(bool on);
  // The window's language: a tag, or "" for the system's.
  Answer SetLanguage(const std::string& tag);
  // The page's size in percent, one of kZoomSteps.
  Answer SetZoom(const std::string& percent);
  Answer OpenLogs();
  Answer SignIn(const std::string& email, const std::string& password);
  Answer CancelSignIn();
  Answer SignOut();
  Answer ResendConfirmation();
  Answer SubscribeAs(bool ticked, const std::string& email, const std::string& password);
  Answer CancelCheckout();
  Answer CheckoutInBrowser();
  Answer OpenPage(const std::string& page);

  // The navigation guard: whether the address was handed to the browser.
  bool leave(const Navigation& nav);

  // Pushing to the page.
  void push(const std::string& message);
  void pushState();
  void event(const launcher::Event& e);

  // How long `mu` was held at the longest since the bridge was made.
  std::chrono::nanoseconds longestHold() const { return mu.longest(); }
  void resetLongestHold() { mu.resetLongest(); }
  bool closed() const;

 private:
  Bridge(const Scope& parent, Options o);

  // Plain words for an error, its text to the log.
  std::string wordsOr(const Error& err, std::string_view fallback);
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) {
    if (o.Logf) o.Logf(fmt::format(f, std::forward<A>(a)...));
  }

  // Tasks: counted under `mu` (refused once closing), run on threads of their own.
  bool admitLocked(bool play);
  // Starts an admitted action on its task; a download holds its queue turn
  // until it ends.
  void launch(const launcher::Game& game, const std::string& action, launcher::Catalogue copy, std::optional<std::string> place,
              Scope scope, std::unique_ptr<launcher::DownloadQueue::Turn> turn);
  void actionEnded(const launcher::Game& game, const std::string& action, const Status& result);
  void start(bool play, std::function<void()> fn);
  void done(bool play);

  launcher::Launcher copyBase();
  Result<launcher::Launcher> forGame(const std::string& id, const launcher::Catalogue& c);

  // The list.
  bool showList(const launcher::Catalogue& kept);
  void refresh(const Scope& scope);
  std::string cover(launcher::Launcher& l, const Scope& scope, const launcher::Game& g);
  struct Offer {
    std::string update;     // a version newer than the installed one
    std::int64_t need = 0;  // what an install of it takes on the disk
    std::int64_t size = 0;  // its download
  };
  Offer onOffer(const launcher::Launcher& base, const Scope& scope, const launcher::Catalogue& c, const launcher::Game& g);

  // The download queue (queue.cpp).
  static bool downloads(const std::string& action);
  Answer enqueue(const launcher::Game& g, const std::string& action, std::optional<std::string> place, bool automatic);
  // Starts the items whose turn has come.
  void pump();
  void readQueue();
  void watch(std::stop_token stop);
  bool playing();
  bool inFront();
  // Pauses the queue while a game plays, and goes on when none does.
  void pauseForPlay();
  // Whether the queue waits for a game: pauses it when one has just started.
  bool holdForPlay();
  // After the first reading: what a window left over goes on, unless the player chose otherwise.
  void resumeLeftOver();
  // After a reading: the updates it found, queued for games that update by themselves.
  void queueFoundUpdates();
  // Takes a queued game out of the queue for another action, with words.
  void dequeueFor(const std::string& id, const std::string& action, const std::string& name);
  void tell(const launcher::Game& game, const std::string& action, const Status& result);
  launcher::ScheduledRun scheduledRun() const;
  std::vector<std::string> startFlags() const;

  // Cards and actions.
  Card cardLocked(const launcher::Game& g);
  Card cardActions(const launcher::Game& g);
  bool buyingLocked() const;
  Status run(const Scope& scope, const launcher::Game& g, const std::string& action, const launcher::Catalogue& c,
             const std::optional<std::string>& place);
  std::vector<GamePlace> placesLocked(std::vector<Card>& cards) const;
  void keepResume(const launcher::Launcher& game, const std::string& action);
  std::vector<std::string> playArgs(const launcher::Game& g);
  Answer saveOptions(std::function<void(launcher::WindowOptions&)> change, std::function<void()> then);

  // Account.
  std::optional<std::string> startSignInLocked();
  Status signIn(const Scope& scope, const std::string& email, const std::string& password);
  void endSignIn(const std::optional<Error>& err);
  void signedOutLocked();

  // Checkout and navigation.
  launcher::Opener opener(const std::string& paysFor, const std::string& title);
  void endCheckout();
  Answer openNews(const std::string& id);
  Status bindWindow(const std::shared_ptr<View>& v);

  Options o;
  Scope ctx;

  // The attached view, read without `mu` so that the engine's events never
  // wait for a page building its state.
  std::atomic<std::shared_ptr<View>> view;

  mutable HoldTimedMutex mu;
  bool closing = false;
  launcher::Catalogue cat;
  bool listed = false, offline = false, loading = false;
  std::string problem;
  std::string listNote;      // the kept list is shown while the newest is read
  bool offlineKept = false;  // offline, with a list kept here to show
  std::string accountStale;  // the account service didn't answer the last reading
  std::optional<std::map<std::string, bool>> owned;
  std::map<std::string, std::string> updates, art, busy, notes;
  std::map<std::string, std::string> noteKinds;  // what kind of failure a game's note says (launcher::Classify)
  // Each game's size on disk, with the version folders it was read for: the
  // install records are read again only when those change, not for every
  // state the page is sent.
  struct KnownSize {
    std::string folders;
    std::int64_t total = 0, previous = 0;
  };
  std::map<std::string, KnownSize> sizes;
  std::map<std::string, std::int64_t> needs;                        // a game not installed: what its install takes
  std::map<std::string, std::string> movingTo;                      // a move under way: the folder it goes to
  std::map<std::string, std::string> resumes;                       // a stopped download: what is kept to go on from
  std::map<std::string, std::string> wentBackFrom;                  // a game's version that didn't start, while it is rolled back
  std::map<std::string, launcher::StoppedAfterPlaying> howItEnded;  // exit code 1 after 6 seconds, for a version that played
  std::map<std::string, Scope> cancels;
  std::optional<Scope> stopRead;
  bool signedIn = false, signingIn = false, unconfirmed = false;
  std::optional<Scope> stopSignIn;
  std::string signProblem, accountNote;
  bool resending = false;  // a confirmation email is being asked for
  std::optional<launcher::Subscription> sub;
  bool subscribing = false;
  std::optional<Scope> stopSubscribe;
  std::string subProblem;
  std::optional<CheckoutFrame> checkout;
  launcher::WindowOptions options;
  std::string language;            // the tag in use
  std::int64_t downloadLimit = 0;  // the limit in use (the flag's, or the saved one)
  bool choosingFolder = false;
  std::string chosenFolder;
  std::map<std::string, std::string> copies;     // a copy chosen to take, by game
  std::map<std::string, std::string> doneNotes;  // what an action that ended well said
  std::map<std::string, CardCheck> checks;       // what "Verify files" found
  // The two actions of copy_actions.cpp, run on an action's task.
  Status adoptCopy(const Scope& scope, launcher::Launcher& game, const launcher::Game& g, const std::string& from, bool keep);
  Status verifyFiles(const launcher::Launcher& game, const launcher::Game& g);

  // The download queue. `waiting`: this window's items not downloading
  // now; `seen`: the queue file's items as last read, everyone's.
  std::unique_ptr<launcher::DownloadQueue> queue;
  struct Waiting {
    std::string action;
    std::optional<std::string> place;
    bool automatic = false;
  };
  std::map<std::string, Waiting> waiting;
  std::map<std::string, Waiting> runningItems;  // this window's downloads under way
  std::vector<launcher::QueueItem> seen;
  std::map<std::string, std::string> resuming;       // "Resuming: 1.2 GiB of 3.4 GiB already here"
  std::map<std::string, std::string> queueNotes;     // a game taken out of the queue, and why
  std::set<std::string> pausing;                     // downloads stopped for a game that plays
  std::map<std::string, std::int64_t> packageSizes;  // what a game's next download is, from the release on offer
  std::string pausedFor;                             // "playing" while the queue waits for a game to end
  bool resumed = false;
  std::string schedulerProblem, autostartProblem;
  std::chrono::steady_clock::time_point lastRead{};
  std::optional<launcher::Notifier> notifier;
  std::mutex pumpMu;
  std::jthread watcher;

  std::mutex openMu;
  std::optional<std::chrono::steady_clock::time_point> lastOpen;

  std::mutex baseMu;

  std::shared_ptr<CallGate> calls = std::make_shared<CallGate>();
  std::mutex tasksMu;
  std::condition_variable tasksCv;
  int ops = 0, plays = 0;
  std::atomic<bool> ended{false};
  std::mutex reloadMu;
  std::deque<std::chrono::steady_clock::time_point> reloads;
  std::optional<Scope> reloadLater;
};

}  // namespace tessaron::window
