/*
 * Turns a command line and the build's settings into one launcher command and its exit code. Flags
 * are parsed and checked against the command word first, then the trusted keys, the data folder
 * and the language are settled, and only then is the Launcher filled, with the account, the
 * download queue and the cancelling scope that the later commands share. The commands are tried in
 * a fixed order and return as soon as they are done, so a command's place decides how much has
 * been set up for it. What is left at the end works on one game: a repair, an update, an adoption
 * or a start. A start with no command word tries the window first and becomes a run when the
 * window hands back.
 */
#include "app/entry.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "app/data_folder.h"
#include "app/desktop/desktop_notices.h"
#include "app/desktop/progress_start.h"
#include "app/desktop/window_start.h"
#include "app/fail.h"
#include "app/terminal/all_games.h"
#include "app/terminal/browser.h"
#include "app/terminal/json_answers.h"
#include "app/terminal/library_commands.h"
#include "app/terminal/notices.h"
#include "app/terminal/password_prompt.h"
#include "app/terminal/queue_turn.h"
#include "app/terminal/status.h"
#include "app/terminal/terminal_account.h"
#include "common/cleanup.h"
#include "common/flags.h"
#include "common/language.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/account/account.h"
#include "launcher/engine/adopt.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/engine/window_options.h"
#include "launcher/errors/errors.h"
#include "launcher/notify/notifier.h"
#include "launcher/queue/download_queue.h"
#include "launcher/release/patterns.h"
#include "launcher/schedule/update_hours.h"
#include "launcher/selfupdate/settlement.h"
#include "launcher/usage/usage.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::app {

using launcher::Launcher;

namespace {

// The first word is matched exactly against this list, and a word not in it makes the whole line a
// run with game arguments, so a new entry takes that word away from games started without "run".
// The size must match the entries: a spare slot would be an empty word that matches an empty
// argument.
constexpr std::array<std::string_view, 15> kCommands = {"run",     "update",    "repair",    "status",  "games",
                                                        "signin",  "buy",       "subscribe", "signout", "notices",
                                                        "version", "uninstall", "move",      "verify",  "adopt"};

// The flag parser is given pointers to these members, so the object has to stay in place until
// parsing is over. An empty string or a zero duration stands for a flag that wasn't given.
struct Options {
  std::string root, manifestURL, catalogueURL, game, platform, hubURL, signinURL, gamesDir, to, from, lang;
  bool keep = false;
  bool noUpdate = false, force = false, noBrowser = false, resetRead = false, noDelta = false, json = false, allFiles = false;
  bool all = false, scheduled = false, minimized = false;
  Duration stableAfter{0}, retryDelay{0}, poll{0};
  // Kept apart from a plain number because 0 is a real answer (no limit): only an unset value lets
  // the window's kept choice through.
  std::optional<std::int64_t> limitRate;
};

// Addresses take their defaults from the build's settings, so a flag replaces them for one start.
// The rules on which flags go together are not kept here but in run, once the command word is
// known.
void registerFlags(FlagSet& fs, Options& o, const BuildSettings& bs) {
  fs.setUsageLine(
      N_("usage: tessaron-launcher [flags] "
         "[run|update|repair|verify|status|games|uninstall|move|adopt|signin|buy|subscribe|signout|notices|version] "
         "[game arguments]; run WORDS... passes every word to the game, a command word too (run uninstall starts the game with the word "
         "uninstall)"));
  // The flag wins over the environment variable, and an empty result from both sends run to
  // rootFor for the user's data folder. A variable set to nothing counts as not set.
  fs.text("root", &o.root, platform::getEnv("MORVALE_LAUNCHER_ROOT").value_or(""),
          N_("where versions are kept (default: the user's data directory)"));
  fs.text("manifest-url", &o.manifestURL, std::string(bs.manifestURL),
          N_("the signed release file's address (https; the signature decides what is trusted)"));
  fs.text("catalogue-url", &o.catalogueURL, std::string(bs.catalogueURL), N_("the signed catalogue of games' address (https)"));
  // The default is the same id that run compares with to decide whether the catalogue is needed,
  // so the two must change together.
  fs.text("game", &o.game, "morvale", N_("the catalogue's game to act on, by its id"));
  fs.text("lang", &o.lang, "", N_("the language to speak: en, de, pl or ar (default: the window's setting, else the system's)"));
  fs.boolean("no-update", &o.noUpdate, false, N_("run: start the installed version without looking for an update"));
  fs.boolean("force", &o.force, false, N_("repair: reinstall even if the files are intact"));
  fs.boolean("json", &o.json, false,
             N_("status, games, verify, version: print one JSON document (\"format\": 1, members only ever added) instead of sentences"));
  fs.boolean("all-files", &o.allFiles, false, N_("verify: also name what the version folders hold beyond the game's own files"));
  fs.boolean("all", &o.all, false,
             N_("update, repair: every installed game of the catalogue in turn, one summary line each (exit code 1 when any failed)"));
  fs.boolean("scheduled", &o.scheduled, false,
             N_("with -all update: the run the system's scheduler starts (the games that update by themselves, until the update hours "
                "end; the desktop is told what ended)"));
  fs.boolean("minimized", &o.minimized, false,
             N_("with no command word: the window starts minimised (as the start with the computer opens it)"));
  fs.boolean("no-delta", &o.noDelta, false,
             N_("run, update, repair: download the whole package even where only the changed chunks could be fetched"));
  fs.text("games-dir", &o.gamesDir, "",
          N_("run, update, repair: the folder to install a game not installed yet in (it goes in a folder named for the game inside it; "
             "default: the data folder)"));
  fs.text("to", &o.to, "", N_("move: the folder to move the game to (the data folder: back to the default place)"));
  fs.text("from", &o.from, "",
          N_("adopt: the folder holding a copy of the game (its version folder, the game's folder from another computer, or the folder "
             "above either)"));
  fs.boolean("keep", &o.keep, false,
             N_("adopt: copy the copy's files into the game's place, never move them (on the same disk they move)"));
  fs.text("platform", &o.platform, "", N_("the package to take (default: this computer's; for tests and support)"));
  // Zero is passed on unchanged to the Launcher, as it is for -retry-delay, and to the account for
  // -poll; run itself doesn't fill in the defaults the help names.
  fs.duration("stable-after", &o.stableAfter, Duration(0), N_("how long a new version must run to count as good (default 20s)"));
  fs.duration("retry-delay", &o.retryDelay, Duration(0),
              N_("the wait before the first retry of a broken transfer (default 2s; for tests)"));
  fs.rate("limit-rate", &o.limitRate,
          N_("run, update, repair: the speed limit of all downloads together in bytes per second, like 2M or 500K (0: none; default: "
             "the window's choice, else none)"));
  fs.text("hub-url", &o.hubURL, std::string(bs.hubURL), N_("the account service's address (https), for signin, buy and subscribe"));
  fs.text("signin-url", &o.signinURL, std::string(bs.signInURL),
          N_("the website's sign-in page (https), from which its Terms, account and sign-up pages are found"));
  fs.boolean("no-browser", &o.noBrowser, false,
             N_("buy, subscribe: print the checkout's address to open by hand instead of opening the browser"));
  fs.duration("poll", &o.poll, Duration(0),
              N_("buy, subscribe: how often to ask whether the game is owned or the subscription paid (default 5s)"));
  fs.boolean("reset-read", &o.resetRead, false,
             N_("subscribe: you have read that alpha worlds may be reset until the beta, and accept the Terms of Service"));
}

// Text that is no unsigned 64-bit number gives 0, which run takes as a build without a number:
// self-update is not enabled for it.
std::uint64_t buildNumber(std::string_view s) { return parseUint64(s).value_or(0); }

// The usage reporter, in a build made to send usage data; the player's choice
// kept in the window options says whether it starts on.
std::shared_ptr<launcher::Usage> newUsage(std::string_view usageData, const std::string& root, const std::string& hub,
                                          const std::shared_ptr<launcher::Account>& account, std::uint64_t build) {
  // Only the exact word "on" makes a reporter. The null returned otherwise is why run tests the
  // pointer before starting and stopping it.
  if (usageData != "on") return nullptr;
  launcher::UsageOptions u;
  u.Root = root;
  u.Hub = hub;
  u.account = account;
  u.Build = build;
  // The option is kept as a refusal, so it is turned round here; PlaytimeOff and NotificationsOff
  // are read the same way in run.
  u.On = !launcher::LoadWindowOptions(root).UsageDataOff;
  return launcher::NewUsage(std::move(u));
}

}  // namespace

// Returns 2 for flags that are refused or don't go together, and 1 for a build setting or data
// folder that can't be used. The locals' order matters: several callbacks hold references to
// earlier ones, and clean-up runs in reverse, the progress ending first and the usage reporter
// stopping while the account and the Launcher still exist.
int run(const BuildSettings& bs, const std::string& argv0, const std::vector<std::string>& args, std::shared_ptr<Writer> out,
        std::shared_ptr<Writer> err, const progressSystem* progress) {
  // Flags.
  Options o;
  FlagSet fs("tessaron-launcher");
  registerFlags(fs, o, bs);
  // The help and the flags' refusals are said in the language -lang asks
  // for, wherever it stands among the flags; else in the system's.
  if (auto lang = supportedLanguage(fs.peek(args, "lang").value_or("")); !lang.empty()) useLanguage(lang);
  // Asking for help is a success; a refused flag ends with 2, as the checks of flag combinations
  // below do.
  switch (fs.parse(args, *err)) {
    case FlagSet::Outcome::Help:
      return 0;
    case FlagSet::Outcome::Error:
      return 2;
    case FlagSet::Outcome::Parsed:
      break;
  }

  // The early look at -lang skipped a language it doesn't know without a word, so the refusal
  // happens here. With -lang fr the early switch is not made, and this message comes in the
  // system's language with exit code 2.
  if (!o.lang.empty() && supportedLanguage(o.lang).empty()) {
    err->say(sayf("The launcher doesn't speak \"{}\": choose en, de, pl or ar with -lang.", o.lang));
    return 2;
  }
  // Until the data folder (and the window's setting in it) is known.
  if (!o.lang.empty()) useLanguage(o.lang);

  // The command word and the game's arguments.
  std::vector<std::string> words = fs.rest();
  std::string command;
  std::vector<std::string> gameArgs;
  if (words.empty()) {
    // A name for inside use only: it is not in kCommands, so typing the word "window" starts the
    // game with that word as its argument.
    command = "window";
  } else if (std::find(kCommands.begin(), kCommands.end(), words[0]) != kCommands.end()) {
    command = words[0];
    // The command word itself is dropped: "run uninstall" gives the command run and the single
    // game argument "uninstall".
    gameArgs.assign(words.begin() + 1, words.end());
  } else {
    command = "run";
    // Here the first word stays, since it belongs to the game: "foo bar" runs the game with both
    // words.
    gameArgs = words;
  }

  // The command is already resolved, so -json with no word at all is refused too, under the name
  // window.
  if (o.json && command != "status" && command != "games" && command != "verify" && command != "version") {
    err->say(sayf("-json answers status, games, verify and version; {} speaks in sentences.", command));
    return 2;
  }
  if ((!o.from.empty() || o.keep) && command != "adopt") {
    err->say("-from and -keep go with adopt.");
    return 2;
  }
  if (command == "adopt" && o.from.empty()) {
    err->say("Say where the copy of the game is: -from FOLDER, before the word adopt.");
    return 2;
  }
  if (o.all && command != "update" && command != "repair") {
    err->say("-all goes with update and repair.");
    return 2;
  }
  // Past this check -scheduled implies both -all and update, which is why the branch for all games
  // below tests the flag alone.
  if (o.scheduled && (!o.all || command != "update")) {
    err->say("-scheduled goes with -all update.");
    return 2;
  }
  bool staging = bs.channel == "staging";
  // version: nothing else is read.
  if (command == "version") {
    // The help promises format 1 with members only ever added, so a member may join this answer
    // but none may be renamed or dropped.
    if (o.json) {
      printJSON(*out, JSON{{"format", kJSONFormat},
                           {"level", launcher::kLauncherLevel},
                           {"build", buildNumber(bs.launcherBuild)},
                           {"platform", platform::platformName()},
                           {"channel", bs.channel},
                           {"window", bs.window},
                           {"staging", staging}});
      return 0;
    }
    out->line(fmt::format("tessaron-launcher level {}, build {}, {}, channel {}, window {}", launcher::kLauncherLevel,
                          buildNumber(bs.launcherBuild), platform::platformName(), bs.channel, bs.window ? "yes" : "no"));
    if (staging) out->say("STAGING launcher: it trusts staging's key only and is never for players");
    return 0;
  }
  // Said on err, so that out holds only the command's own answer, a JSON document included.
  if (staging) err->say("STAGING launcher: staging's releases only, never for players");
  // Answered before the keys and the data folder are looked at, so the notices can be read even
  // where those would end the start.
  if (command == "notices") {
    out->write(noticesText());
    return 0;
  }
  // The build's settings, read before anything else is done.
  auto keys = launcher::ParseKeys(bs.trustedKeys);
  // A failure here lies in the build and not in what was typed, so it ends with 1 and not with 2.
  if (!keys) {
    err->say(sayf("This launcher was built with a trusted key it can't read: {}", keys.error().text()));
    return 1;
  }
  auto minSequence = launcher::ParseMinSequence(bs.minSequence);
  if (!minSequence) {
    err->say(sayf("This launcher was built with a lowest release number it can't read: {}", minSequence.error().text()));
    return 1;
  }
  // The data folder. It is made absolute once, here: the lock, the records
  // and the game's path and working folder all rely on it.
  std::string root = o.root;
  if (root.empty()) {
    auto r = rootFor(platform::systemName(), platform::getEnv, platform::homeDir, staging);
    if (!r) {
      err->say(sayf("There's nowhere to install the game: {}", r.error().text()));
      return 1;
    }
    root = *r;
  }
  auto absolute = platform::absolutePath(root);
  if (!absolute) {
    err->say(sayf("There's nowhere to install the game: {}", absolute.error().text()));
    return 1;
  }
  root = *absolute;
  // The language: the flag, else the window's setting, else the system's.
  useLanguage(chooseLanguage(o.lang, launcher::LoadWindowOptions(root).Language));
  // resolveSelf gets the whole line with the program's name in front, while SelfArgs below holds
  // the arguments without it.
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  Launcher l;
  l.Root = root;
  l.ManifestURL = o.manifestURL;
  l.CatalogueURL = o.catalogueURL;
  l.Channel = std::string(bs.channel);
  l.Keys = *keys;
  l.Platform = o.platform;
  l.Events = launcher::TextEvents(out);
  l.Self = resolveSelf(platform::executablePath, argv);
  l.SelfArgs = args;
  l.Build = buildNumber(bs.launcherBuild);
  l.GameOut = out;
  l.GameErr = err;
  l.StableAfter = o.stableAfter;
  l.RetryDelay = o.retryDelay;
  l.MinSequence = *minSequence;
  l.DownloadLimit = o.limitRate ? *o.limitRate : launcher::LoadWindowOptions(root).DownloadLimit;
  // One limit for every download of the process at once.
  l.Speed = std::make_shared<launcher::SpeedBudget>(l.DownloadLimit);
  l.NoDelta = o.noDelta;
  // The data folder named as the folder for games is the default place.
  if (!o.gamesDir.empty()) {
    auto abs = platform::absolutePath(o.gamesDir);
    // An empty GamesDir means the default place. With the data folder /srv/t, -games-dir /srv/t
    // becomes empty; another folder is passed on as typed, also when it can't be made absolute.
    l.GamesDir = abs && *abs == root ? std::string() : o.gamesDir;
  }
  l.KeepPlaytime = !launcher::LoadWindowOptions(root).PlaytimeOff;
  // A build numbered 0 is left without self-update, and its confirmSelf may then be unset, which
  // is why the call further down tests it first.
  if (l.Build != 0) launcher::enableSelfUpdate(l);

  // Interrupts and termination requests cancel the command.
  Scope scope;
  // Declared after the scope it cancels, so it is gone before the scope is.
  platform::SignalWatch signals(scope);

  // The folder is made only now, so version, notices and refused flags leave nothing on the disk.
  // It has to come before the self-update settlement and the commands that keep their records in
  // it.
  if (auto r = platform::makeDirs(root, 0755); !r) {
    err->say(sayf("Can't create {}: {}", root, r.error().text()));
    return 1;
  }

  // The download queue every launcher using this data folder shares: an
  // update or repair from here takes its turn in it.
  launcher::DownloadQueue queue({root, o.scheduled ? "schedule" : "command", [&l] { return launcher::queueFromRecords(l); },
                                 [err](const std::string& line) { err->line(line); }});
  // Gives the queue's messages a name to show. The first game needs no catalogue; another is
  // looked up in the kept list, and an id not found there is shown as it is.
  auto nameOf = [&l](const std::string& id) -> std::string {
    if (id == "morvale") return "Morvale";
    if (auto kept = l.KeptCatalogue())
      if (const auto* g = kept->Find(id)) return g->Name;
    return id;
  };

  // The one account of the process.
  auto account = std::make_shared<launcher::Account>();
  account->Hub = o.hubURL;
  account->SignInPage = o.signinURL;
  account->Root = root;
  account->HandoffPrefix = std::string(bs.handoffPrefix);
  account->GrantPrefix = std::string(bs.grantPrefix);
  // A build that names no checkout hosts keeps the ones the account starts with; an empty list
  // never replaces them.
  if (auto hosts = splitCommas(bs.checkoutHosts); !hosts.empty()) account->CheckoutHosts = std::move(hosts);
  account->Poll = o.poll;
  account->Logf = [out](const std::string& line) { out->line(line); };

  // Usage data, in builds that send it; stopped on every way out, with at
  // most two seconds to deliver what is queued.
  auto usage = newUsage(bs.usageData, root, o.hubURL, account, l.Build);
  l.Usage = usage;
  if (usage) usage->Start();
  Cleanup stopUsage{[&usage] {
    if (usage) usage->Stop(std::chrono::seconds(2));
  }};

  // A launcher build on trial is settled before anything else is done. A
  // build made to fail after its trial start ends here, unconfirmed.
  bool tookOver = false;
  // Only the commands that may start or update the game, and the window, settle a build on trial;
  // status or verify leaves the trial as it is.
  if (command == "run" || command == "update" || command == "window") {
    auto settled = launcher::StartSelf(l.selfHost(), scope);
    // What the settlement holds moves into the Launcher so that it lasts beyond this block. An
    // empty self keeps the path resolved above.
    if (settled.held) l.held = settled.held;
    if (!settled.self.empty()) l.Self = settled.self;
    tookOver = settled.outcome == "took-over";
    if (tookOver && !bs.faultAfterTrial.empty()) return 70;
  }

  // The name failures are reported under. The progress window reads it through a reference, so the
  // change made once the catalogue's game is chosen shows there too.
  std::string display = "Morvale";
  // Runs before the account is tied to the Launcher, so listing games neither asks for a sign-in
  // nor opens a browser through it.
  if (command == "games") return o.json ? gamesJSON(scope, l, *out) : listGames(scope, l, *out, *err);
  // A signed-in account serves paid games and hands the game its code.
  account->Open = o.noBrowser ? printingOpener(out) : launcher::Opener(openInBrowser);
  account->Ask = [prompt = stdinPrompt(out)](const Scope& s) { return prompt->ask(s); };
  // Both addresses are needed. Without either, Grants and HandOff are not set here, and the game
  // is started without a sign-in code from this account.
  if (!o.hubURL.empty() && !o.signinURL.empty()) {
    l.Grants = account;
    l.HandOff = [account](const Scope& s, const std::string& game) { return account->Handoff(s, game); };
  }
  if (command == "signout") {
    if (auto r = account->Forget(); !r) return fail(*err, display, r.error());
    out->say("Signed out on this computer. A game you started from here stays signed in until you sign out there.");
    return 0;
  }
  if (command == "signin") return signInCommand(scope, *account, *out, *err);
  if (command == "buy") return buy(scope, l, *account, o.game, *out, *err);
  if (command == "subscribe") return subscribe(scope, *account, o.resetRead, *out, *err);
  // No command word: the window, or, when it can't open, a windowless run
  // that shows its progress in a small window of its own.
  bool fallback = false;
  if (command == "window") {
    // The window asks for nothing on the terminal: its page signs in.
    auto ask = std::exchange(account->Ask, nullptr);
    WindowStart start;
    start.account = o.hubURL.empty() ? nullptr : account;
    start.build = l.Build;
    start.tookOver = tookOver;
    // Compared exactly, capitals included, unlike the usage setting, which is "on" in small
    // letters.
    start.automation = bs.automation == "ON";
    start.minimized = o.minimized;
    // Text that is empty or no number gives 0 here, and then the 60 seconds of WindowStart stand;
    // "5" gives five seconds.
    if (int s = std::atoi(std::string(bs.pageReloadSeconds).c_str()); s > 0) start.pageReload = std::chrono::seconds(s);
    auto w = runWindow(scope, l, start, out, err);
    // Put back whatever the window answered, so the windowless run that may follow can ask on the
    // terminal again.
    account->Ask = std::move(ask);
    // Handled covers more than a window that ran: it is also true when another launcher's window
    // was brought forward, or is just opening, and this start has to end.
    if (w.handled) return w.code;
    fallback = true;
    // The game arguments are empty here, since the window is only chosen when no words were given.
    command = "run";
  }
  // Answers no unless the progress window replaces it, so the check after the game's run needs no
  // test for the fallback.
  std::function<bool()> stopped = [] { return false; };
  std::optional<StartedProgress> shown;
  // Ends the progress on every return below, and does nothing while none was started. It refers to
  // the optional and is declared after it, so it runs while the value still exists.
  struct EndProgress {
    std::optional<StartedProgress>& p;
    ~EndProgress() {
      if (p) p->end();
    }
  } endProgress{shown};
  if (fallback) {
    shown = startProgress(
        progress, scope, l, [&display] { return display; }, err);
    // The start ends as a success without running the game; endProgress still closes what was
    // begun.
    if (shown->already) return 0;
    // From here on the work follows the progress's scope, so that a stop asked for there reaches
    // the downloads and the run.
    scope = shown->scope;
    stopped = shown->stopped;
  }
  if (command == "status") return o.json ? statusJSON(l, o.game, queue, *out) : printStatus(l, o.game, *out, *err);
  if (command == "verify") {
    // An id of the wrong form is answered as an unknown game before any work is done with it, as
    // uninstall and move do below. With -json the refusal is a JSON answer on out instead of a
    // sentence on err.
    if (!launcher::isGameID(o.game)) {
      Error unknown = withDetail(launcher::ErrUnknownGame, quote(o.game));
      return o.json ? failJSON(*out, unknown) : fail(*err, "Morvale", unknown);
    }
    return verifyGame(l, o.game, o.allFiles, o.json, *out, *err);
  }
  if (command == "uninstall") {
    if (!launcher::isGameID(o.game)) return fail(*err, "Morvale", withDetail(launcher::ErrUnknownGame, quote(o.game)));
    return uninstallGame(scope, l, o.game, *out, *err);
  }
  if (command == "move") {
    if (!launcher::isGameID(o.game)) return fail(*err, "Morvale", withDetail(launcher::ErrUnknownGame, quote(o.game)));
    return moveGame(scope, l, o.game, o.to, *out, *err);
  }
  // The checks above leave only update and repair here. This branch returns before a single game
  // is chosen, so -game plays no part in it.
  if (o.all) {
    AllGames how;
    how.repair = command == "repair";
    how.force = o.force;
    how.scheduled = o.scheduled;
    // Lives outside the inner block because how keeps a plain pointer to it, which must hold until
    // allGames returns.
    std::optional<launcher::Notifier> notifier;
    if (o.scheduled) {
      auto options = launcher::LoadWindowOptions(root);
      // The end of the update hours is worked out once, from the time of this start; without
      // -scheduled the limit keeps its default.
      how.until = launcher::runEnd(launcher::UpdateHours::of(options), std::chrono::system_clock::now());
      notifier.emplace(desktopNotices(), [err](const std::string& line) { err->line(line); });
      // The notifier is made even when the player turned notices off, and is then only switched
      // off, so allGames gets one in every scheduled run.
      notifier->setOn(!options.NotificationsOff);
      how.notifier = &*notifier;
    }
    return allGames(scope, l, queue, how, *out, *err);
  }
  // The game: from the catalogue, unless it is the first game with a release file of its own.
  bool noUpdate = o.noUpdate;
  std::optional<Launcher> chosen;
  // The first game goes without the catalogue as long as it has a release address, or when there
  // is no catalogue address either. With an empty -manifest-url and a catalogue address, it is
  // looked up like the others.
  if (o.game != "morvale" || (o.manifestURL.empty() && !o.catalogueURL.empty())) {
    auto loaded = l.LoadCatalogue(scope);
    launcher::Catalogue catalogue;
    if (loaded) {
      catalogue = std::move(loaded->catalogue);
    } else {
      // A run can still start what is installed from the list kept here.
      if (command != "run") return fail(*err, display, loaded.error());
      // Without a kept list the error reported is still that of the loading, which is the real
      // reason for the failure.
      auto kept = l.KeptCatalogue();
      if (!kept) return fail(*err, display, loaded.error());
      (void)fail(*err, display, loaded.error());
      out->say("Starting the installed version.");
      catalogue = std::move(*kept);
      // With the catalogue out of reach, the run behaves as if -no-update had been given.
      noUpdate = true;
    }
    auto game = l.ForGame(o.game, catalogue);
    if (!game) return fail(*err, display, game.error());
    chosen = std::move(*game);
    // Another game's launcher neither updates nor confirms this program, so
    // a build on trial is confirmed here, where it has read the signed list
    // of games, rather than held on trial (and holding the update lock)
    // through another game's whole session and then taken back.
    if (o.game != "morvale" && l.confirmSelf) l.confirmSelf(l, scope);
    display = chosen->name();
  }
  // Refers into chosen or to l, so neither may be replaced after this line. The queue, the
  // account's commands and the self-update confirmation above work on l; what follows works on g.
  Launcher& g = chosen ? *chosen : l;
  if (command == "repair" || command == "update") {
    // In its turn of the download queue, never beside the window's downloads.
    launcher::QueueItem item;
    item.Game = g.game();
    item.Action = command;
    // Two failures can end up here: the work's own, written by the callback, and that of the queue
    // when inTurn itself fails, which takes its place below.
    std::optional<Error> problem;
    auto turn = inTurn(scope, queue, root, item, nameOf, *out,
                       [&] { problem = command == "repair" ? g.Repair(scope, o.force).err : g.Update(scope).err; });
    if (!turn) problem = turn.error();
    if (problem) return fail(*err, display, *problem);
    return 0;
  }
  if (command == "adopt") {
    // Its fetching takes its turn in the download queue, as an install's does.
    launcher::QueueItem item;
    item.Game = g.game();
    // The queue sees an install, not an adoption, so an entry for it looks like that of a new
    // game.
    item.Action = "install";
    std::optional<Error> problem;
    auto turn = inTurn(scope, queue, root, item, nameOf, *out, [&] { problem = launcher::Adoption(g).run(scope, {o.from, o.keep}).err; });
    if (!turn) problem = turn.error();
    if (problem) return fail(*err, display, *problem);
    return 0;
  }
  // The last argument asks for a look for updates: it is false for -no-update and for a start from
  // the kept list.
  auto result = g.Run(scope, gameArgs, !noUpdate);
  // A stop asked for in the progress window also comes back as an error, but it is the player's
  // wish, so it ends with 0. In a run typed as a command stopped is always false, and a cancelled
  // run is reported as a failure.
  if (result.err && stopped()) {
    out->say("Stopped: nothing was started. What was downloaded is kept for the next start.");
    return 0;
  }
  if (result.err) return fail(*err, display, *result.err);
  return result.code;
}

}  // namespace tessaron::app
