#include "webview/guard.h"

#include "common/text.h"
#include "launcher/release/address.h"

namespace tessaron::webview {

std::string String(EndReason r) {
  switch (r) {
    case EndReason::EndCrashed:
      return "it crashed";
    case EndReason::EndOutOfMemory:
      return "it went past its memory limit";
    case EndReason::EndTerminated:
      return "it was ended on purpose";
    case EndReason::EndReplaced:
      return "another document took its place";
    default:
      return "it stopped";
  }
}

bool FrameAllowed(const std::vector<std::string>& hosts, std::string_view address) {
  if (hosts.empty()) return false;
  if (address == "about:blank") return true;
  if (address.size() > 2048) return false;
  // An opaque address (a scheme not followed by "//") names no host.
  auto colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(colon + 1, 2) != "//") return false;
  auto u = launcher::parseURL(address);
  if (!u || u->scheme != "https" || u->hasUser || !u->port.empty() || u->host.empty()) return false;
  std::string host = toLowerASCII(u->host);
  for (const auto& h : hosts)
    if (toLowerASCII(h) == host) return true;
  return false;
}

bool TopGuard::allow(std::string_view address) {
  if (!armed) return false;
  if (address == "about:blank") return true;
  if (address != expected) return false;
  armed = false;
  return true;
}

Decision PolicyGuard::decide(const std::vector<std::string>& frames, std::string_view address, PolicyEvent event) {
  switch (event) {
    case PolicyEvent::NewWindow:
      return {false, Kind::KindNewWindow};
    case PolicyEvent::TopAnswer:
      // about:blank only on the way to the host's own load: once the page
      // is shown, nothing replaces it, a blank document least of all.
      return {address == loaded || (address == "about:blank" && top.armed), Kind::KindNavigation};
    case PolicyEvent::Frame:
      return {FrameAllowed(frames, address), Kind::KindFrame};
    default:
      break;
  }
  Kind kind = event == PolicyEvent::User ? Kind::KindClick : Kind::KindNavigation;
  if (top.allow(address)) {
    if (address != "about:blank") loaded = address;
    return {true, kind};
  }
  // An address of the frame list passes whatever the gesture: a checkout
  // frame opened by the player's press is a gesture's load too. Should it be
  // the top document's, its answer (TopAnswer) stops it.
  if (FrameAllowed(frames, address)) return {true, kind};
  // While a frame may be showing, a refused navigation that does not say
  // which frame it is for is taken for the frame's, and so never opened: the
  // launcher's page opens addresses through its calls, never by a link.
  if (!frames.empty()) return {false, Kind::KindFrame};
  return {false, kind};
}

}  // namespace tessaron::webview
