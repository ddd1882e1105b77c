// The navigation guard: the page never navigates away, a frame loads only the
// checkout provider's pages (allowed by the host's frame list), and a few
// addresses the page asks for open in the browser, at most one a second.
#include "window/navigation.h"

#include "common/text.h"
#include "launcher/release/address.h"
#include "window/bridge.h"

namespace tessaron::window {

namespace {

// Measured on the steady clock, so a change of the system's time neither shortens nor stretches
// the gap.
constexpr std::chrono::seconds kOpenGap{1};

// The scheme an address begins with, or empty when it has none.
std::string schemeOf(std::string_view a) {
  if (a.empty() || !std::isalpha(static_cast<unsigned char>(a[0]))) return {};
  // Reads up to the first colon: "HTTPS:" gives "https", while "a/b:c" stops at the slash and
  // gives nothing, as does text without a colon.
  for (std::size_t i = 1; i < a.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(a[i]);
    if (c == ':') return toLowerASCII(a.substr(0, i));
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

}  // namespace

// Matches the name exactly against a fixed table, so the page's own text never becomes part of a
// path. The view returned points at static text and outlives the call.
std::optional<std::string_view> websitePage(std::string_view page) {
  static constexpr std::pair<std::string_view, std::string_view> pages[] = {
      {"terms", "../terms/"}, {"account", "../account/"}, {"signup", "../signup/"}, {"reset", "../reset/"}, {"download", "../download/"},
  };
  for (const auto& [name, path] : pages)
    if (name == page) return path;
  return std::nullopt;
}

bool openableAddress(std::string_view address) {
  if (address.size() > 2048) return false;
  auto u = launcher::parseURL(address);
  // User information is refused because a name before an @ can make an address look as if it led
  // to another host.
  return u && u->scheme == "https" && !u->host.empty() && !u->hasUser;
}

std::string logged(std::string_view address) {
  std::string scheme = schemeOf(address);
  if (scheme.empty()) return "an address that does not parse";
  // Other schemes are logged by name alone, since the rest can be the content itself, as in a
  // data: address.
  if (scheme != "http" && scheme != "https") return "a " + scheme + ": address";
  auto u = launcher::parseURL(address);
  if (!u || u->host.empty()) return "an address that does not parse";
  // The parser's own text is escaped already; its path runs from the first
  // slash after the authority to the query or the fragment.
  std::string_view text = u->text;
  std::string path;
  if (auto auth = text.find("://"); auth != std::string_view::npos) {
    // Starts after "://", whose slashes would otherwise be taken for the path. From "/a/b?x=1#y"
    // the part kept is "/a/b".
    auto slash = text.find('/', auth + 3);
    if (slash != std::string_view::npos) {
      auto stop = text.find_first_of("?#", slash);
      path = text.substr(slash, stop == std::string_view::npos ? std::string_view::npos : stop - slash);
    }
  }
  // An IPv6 host needs its brackets back, or its colons would run into the port: "::1" with port
  // 8080 is written "[::1]:8080".
  std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  if (!u->port.empty()) host += ":" + u->port;
  return u->scheme + "://" + host + path;
}

// True means the browser was asked and reported no failure; each refusal is logged and gives
// false. The gap is tested last, so an address refused earlier doesn't use up the second.
bool Bridge::leave(const Navigation& nav) {
  std::string shown = logged(nav.URL);
  if (nav.Frame) {
    logf("The launcher's window refused to load {} in a frame: only Tebex's checkout loads there.", shown);
    return false;
  }
  if (!openableAddress(nav.URL)) {
    logf("The launcher's window refused to load {}.", shown);
    return false;
  }
  if (!nav.Open) {
    logf("The launcher's window refused to load {}: the page did not ask to open it.", shown);
    return false;
  }
  if (!o.Open) {
    logf("The launcher's window refused to open {}: this launcher has no way to open the browser.", shown);
    return false;
  }
  {
    // Testing and setting lastOpen under one lock keeps two simultaneous calls from both passing.
    // The lock is let go before the browser is called, so a slow opening holds up no other caller.
    std::lock_guard g(openMu);
    auto now = std::chrono::steady_clock::now();
    if (lastOpen && now - *lastOpen < kOpenGap) {
      logf("The launcher's window refused to open {}: another address opened under {} ago.", shown, formatDuration(kOpenGap));
      return false;
    }
    // Set before the opening, so a failed one counts too; a refused one doesn't move it. After an
    // opening at 10.0 s, 10.4 s is refused and 11.0 s passes.
    lastOpen = now;
  }
  if (auto r = o.Open(nav.URL); !r) {
    logf("The browser could not open {}: {}", shown, r.error().text());
    return false;
  }
  return true;
}

Answer Bridge::OpenPage(const std::string& page) {
  if (page.size() > 4 && page.starts_with("news:")) return openNews(page.substr(5));
  auto path = websitePage(page);
  if (!path) return Answer::Refused(tr("The launcher doesn't know that page."));
  if (!o.Account) return Answer::Refused(Words(kNoAccountService).shown());
  if (!o.Open) return Answer::Refused(tr("This launcher can't open your browser."));
  auto address = o.Account->WebsitePage(*path);
  if (!address) return Answer::Refused(wordsOr(address.error(), kSomethingWrong));
  if (auto r = o.Open(*address); !r) {
    logf("The browser could not open the website's {} page: {}", page, r.error().text());
    return Answer::Refused(tr("Your browser didn't open. Try again."));
  }
  return Answer::Started();
}

Answer Bridge::openNews(const std::string& id) {
  std::optional<launcher::Game> game;
  {
    // The game is copied out because a reading of the list may replace cat once mu is released,
    // which would leave the found pointer dangling.
    std::lock_guard g(mu);
    if (const launcher::Game* found = cat.Find(id); found && found->News && found->News->V == 1) game = *found;
  }
  if (!game) return Answer::Refused(tr("There are no notes for that game yet."));
  auto address = copyBase().NewsAddress(*game);
  if (!address) {
    logf("The notes for {} have an address the launcher won't open: {}", id, address.error().text());
    return Answer::Refused(tr("The launcher can't open those notes."));
  }
  // Going through leave() puts the notes under its address checks and its gap. Whatever the cause
  // of a refusal, the player sees the same words; the cause is in the log.
  if (leave(Navigation{*address, true, false})) return Answer::Started();
  return Answer::Refused(tr("Your browser didn't open. Try again in a moment."));
}

}  // namespace tessaron::window
