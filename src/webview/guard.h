// The navigation guard's decisions: the window shows the page the host gives
// it and nothing else. Plain functions of an address and a few flags; the
// host asks them from the web view's policy events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaron::webview {

// What asked for a navigation the guard refused.
enum class Kind {
  KindNavigation = 0,  // the page's document was to be replaced, not by the user (script, redirect)
  KindClick = 1,       // the page's document was to be replaced because of the user (a link followed)
  KindNewWindow = 2,   // the page asked for a new window
  KindFrame = 4,       // a frame was to load an address that is not allowed
};

struct Navigation {
  std::string URL;
  Kind kind = Kind::KindNavigation;
};

// Why the page's process ended.
enum class EndReason { EndStopped = 0, EndCrashed = 1, EndOutOfMemory = 2, EndTerminated = 3, EndReplaced = 4 };
std::string String(EndReason r);

// True when a frame may load `address`: an https address with no user
// information, no port and a host in `hosts` (any case), or about:blank. An
// empty list allows nothing.
bool FrameAllowed(const std::vector<std::string>& hosts, std::string_view address);

// The top document's guard. Each load of the host's own arms it with the
// address that load goes to; that address passes once, about:blank passes
// while armed, and everything else is refused.
struct TopGuard {
  bool armed = false;
  std::string expected;

  void arm(std::string address) {
    armed = true;
    expected = std::move(address);
  }
  // True when the navigation to `address` may go on.
  bool allow(std::string_view address);
};

// The guard over the web view's policy events. WebKitGTK's navigation
// policy says whether a gesture preceded a navigation but not which frame it
// is for (its frame name only names a new window's target); only the answer's
// policy says whether it is the top document's. So a navigation to an allowed
// frame host passes when asked for, whatever the gesture, and is stopped when
// the answer arrives if it turns out to be the top document's; while frames
// are listed, a refused one counts as a frame's and is never opened. WebView2
// says which frame at once: a frame's navigation comes as Frame, and the top
// document's is followed by its answer as soon as it is allowed.
enum class PolicyEvent { Script = 0, User = 1, NewWindow = 2, TopAnswer = 3, Frame = 4 };

struct Decision {
  bool allow = false;
  Kind kind = Kind::KindNavigation;  // what to report when refused
};

struct PolicyGuard {
  TopGuard top;
  std::string loaded;  // the address of the host's own last load

  void arm(std::string address) { top.arm(std::move(address)); }
  Decision decide(const std::vector<std::string>& frames, std::string_view address, PolicyEvent event);
};

}  // namespace tessaron::webview
