#include "app/entry.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "app/browser.h"
#include "app/data_folder.h"
#include "app/fail.h"
#include "app/notices.h"
#include "app/password_prompt.h"
#include "app/status.h"
#include "app/terminal_account.h"
#include "common/flags.h"
#include "common/scope.h"
#include "launcher/account/account.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/state.h"
#include "launcher/errors/errors.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::app {

using launcher::Launcher;

namespace {

constexpr std::array<std::string_view, 11> kCommands = {"run", "update",    "repair",  "status",  "games",  "signin",
                                                        "buy", "subscribe", "signout", "notices", "version"};

struct Options {
  std::string root, manifestURL, catalogueURL, game, platform, hubURL, signinURL;
  bool noUpdate = false, force = false, noBrowser = false, resetRead = false;
  Duration stableAfter{0}, retryDelay{0}, poll{0};
};

void registerFlags(FlagSet& fs, Options& o, const BuildSettings& bs) {
  fs.setUsageLine(
      "usage: tessaron-launcher [flags] [run|update|repair|status|games|signin|buy|subscribe|signout|notices|version] [game arguments]");
  fs.text("root", &o.root, platform::getEnv("MORVALE_LAUNCHER_ROOT").value_or(""),
          "where versions are kept (default: the user's data directory)");
  fs.text("manifest-url", &o.manifestURL, std::string(bs.manifestURL),
          "the signed release file's address (https; the signature decides what is trusted)");
  fs.text("catalogue-url", &o.catalogueURL, std::string(bs.catalogueURL), "the signed catalogue of games' address (https)");
  fs.text("game", &o.game, "morvale", "the catalogue's game to act on, by its id");
  fs.boolean("no-update", &o.noUpdate, false, "run: start the installed version without looking for an update");
  fs.boolean("force", &o.force, false, "repair: reinstall even if the files are intact");
  fs.text("platform", &o.platform, "", "the package to take (default: this computer's; for tests and support)");
  fs.duration("stable-after", &o.stableAfter, Duration(0), "how long a new version must run to count as good (default 20s)");
  fs.duration("retry-delay", &o.retryDelay, Duration(0), "the wait before the first retry of a broken transfer (default 2s; for tests)");
  fs.text("hub-url", &o.hubURL, std::string(bs.hubURL), "the account service's address (https), for signin, buy and subscribe");
  fs.text("signin-url", &o.signinURL, std::string(bs.signInURL),
          "the website's sign-in page (https), from which its Terms, account and sign-up pages are found");
  fs.boolean("no-browser", &o.noBrowser, false,
             "buy, subscribe: print the checkout's address to open by hand instead of opening the browser");
  fs.duration("poll", &o.poll, Duration(0),
              "buy, subscribe: how often to ask whether the game is owned or the subscription paid (default 5s)");
  fs.boolean("reset-read", &o.resetRead, false,
             "subscribe: you have read that alpha worlds may be reset until the beta, and accept the Terms of Service");
}

std::uint64_t buildNumber(std::string_view s) { return parseUint64(s).value_or(0); }

}  // namespace

int run(const BuildSettings& bs, const std::string& argv0, const std::vector<std::string>& args, std::shared_ptr<Writer> out,
        std::shared_ptr<Writer> err) {
  // 1. Flags.
  Options o;
  FlagSet fs("tessaron-launcher");
  registerFlags(fs, o, bs);
  switch (fs.parse(args, *err)) {
    case FlagSet::Outcome::Help:
      return 0;
    case FlagSet::Outcome::Error:
      return 2;
    case FlagSet::Outcome::Parsed:
      break;
  }

  // 2. The command word and the game's arguments.
  std::vector<std::string> words = fs.rest();
  std::string command;
  std::vector<std::string> gameArgs;
  if (words.empty()) {
    command = bs.window ? "window" : "run";
  } else if (std::find(kCommands.begin(), kCommands.end(), words[0]) != kCommands.end()) {
    command = words[0];
    gameArgs.assign(words.begin() + 1, words.end());
  } else {
    command = "run";
    gameArgs = words;
  }

  bool staging = bs.channel == "staging";
  // 3. version: nothing else is read.
  if (command == "version") {
    out->line(fmt::format("tessaron-launcher level {}, build {}, {}, channel {}, window {}", launcher::kLauncherLevel,
                          buildNumber(bs.launcherBuild), platform::platformName(), bs.channel, bs.window ? "yes" : "no"));
    if (staging) out->line("STAGING launcher: it trusts staging's key only and is never for players");
    return 0;
  }
  // 4.
  if (staging) err->line("STAGING launcher: staging's releases only, never for players");
  // 5.
  if (command == "notices") {
    out->write(noticesText());
    return 0;
  }
  // 6.
  auto keys = launcher::ParseKeys(bs.trustedKeys);
  if (!keys) {
    err->line("This launcher was built with a trusted key it can't read: " + keys.error().text());
    return 1;
  }
  // 7.
  auto minSequence = launcher::ParseMinSequence(bs.minSequence);
  if (!minSequence) {
    err->line("This launcher was built with a lowest release number it can't read: " + minSequence.error().text());
    return 1;
  }
  // 8.
  std::string root = o.root;
  if (root.empty()) {
    auto r = rootFor(platform::systemName(), platform::getEnv, platform::homeDir, staging);
    if (!r) {
      err->line("There's nowhere to install the game: " + r.error().text());
      return 1;
    }
    root = *r;
  }
  // 9.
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

  // 10. Interrupts and termination requests cancel the command.
  Scope scope;
  platform::SignalWatch signals(scope);

  // 11.
  if (auto r = platform::makeDirs(root, 0755); !r) {
    err->line(fmt::format("Can't create {}: {}", root, r.error().text()));
    return 1;
  }

  // 12. The one account of the process.
  auto account = std::make_shared<launcher::Account>();
  account->Hub = o.hubURL;
  account->SignInPage = o.signinURL;
  account->Root = root;
  account->Poll = o.poll;
  account->Logf = [out](const std::string& line) { out->line(line); };

  std::string display = "Morvale";
  // 14.
  if (command == "games") return listGames(scope, l, *out, *err);
  // 15.
  account->Open = o.noBrowser ? printingOpener(out) : launcher::Opener(openInBrowser);
  account->Ask = [prompt = stdinPrompt(out)](const Scope& s) { return prompt->ask(s); };
  if (!o.hubURL.empty() && !o.signinURL.empty()) {
    l.Grants = account;
    l.HandOff = [account](const Scope& s, const std::string& game) { return account->Handoff(s, game); };
  }
  // 16.
  if (command == "signout") {
    if (auto r = account->Forget(); !r) return fail(*err, display, r.error());
    out->line("Signed out on this computer. A game you started from here stays signed in until you sign out there.");
    return 0;
  }
  if (command == "signin") return signInCommand(scope, *account, *out, *err);
  if (command == "buy") return buy(scope, l, *account, o.game, *out, *err);
  if (command == "subscribe") return subscribe(scope, *account, o.resetRead, *out, *err);
  // 19.
  if (command == "status") return printStatus(l, o.game, *out, *err);
  // 20. The game: from the catalogue, unless it is the first game with a release file of its own.
  bool noUpdate = o.noUpdate;
  std::optional<Launcher> chosen;
  if (o.game != "morvale" || (o.manifestURL.empty() && !o.catalogueURL.empty())) {
    auto loaded = l.LoadCatalogue(scope);
    launcher::Catalogue catalogue;
    if (loaded) {
      catalogue = std::move(loaded->catalogue);
    } else {
      // A run can still start what is installed from the list kept here.
      if (command != "run") return fail(*err, display, loaded.error());
      auto kept = l.KeptCatalogue();
      if (!kept) return fail(*err, display, loaded.error());
      (void)fail(*err, display, loaded.error());
      out->line("Starting the installed version.");
      catalogue = std::move(*kept);
      noUpdate = true;
    }
    auto game = l.ForGame(o.game, catalogue);
    if (!game) return fail(*err, display, game.error());
    chosen = std::move(*game);
    display = chosen->name();
  }
  Launcher& g = chosen ? *chosen : l;
  // 21.
  if (command == "repair") {
    auto r = g.Repair(scope, o.force);
    if (r.err) return fail(*err, display, *r.err);
    return 0;
  }
  // 22.
  if (command == "update") {
    auto r = g.Update(scope);
    if (r.err) return fail(*err, display, *r.err);
    return 0;
  }
  // 23.
  auto result = g.Run(scope, gameArgs, !noUpdate);
  if (result.err) return fail(*err, display, *result.err);
  return result.code;
}

}  // namespace tessaron::app
