#include "webview/guard.h"

#include <gtest/gtest.h>

namespace tessaron::webview {
namespace {

TEST(FrameAllowed, AllowsOnlyPlainHttpsAddressesOfListedHosts) {
  const std::vector<std::string> one{"checkout.tebex.io"};
  struct Case {
    std::vector<std::string> hosts;
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {{}, "about:blank", false},
      {{}, "https://checkout.tebex.io/", false},
      {one, "about:blank", true},
      {one, "https://CHECKOUT.TEBEX.IO/pay?x=1", true},
      {{"Checkout.Tebex.IO"}, "https://checkout.tebex.io/", true},
      {one, "https://checkout.tebex.io:443/", false},
      {one, "https://user@checkout.tebex.io/", false},
      {one, "http://checkout.tebex.io/", false},
      {one, "https:checkout.tebex.io", false},
      {one, "https://other.example/", false},
      {one, "https://checkout.tebex.io/" + std::string(2048, 'a'), false},
      {one, "not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameAllowed(c.hosts, c.address), c.allowed) << c.address;
}

TEST(PolicyGuard, LetsTheHostsOwnLoadsThroughOnceAndRefusesTheRest) {
  PolicyGuard g;
  std::vector<std::string> frames;
  auto decide = [&](std::string_view a, PolicyEvent e) { return g.decide(frames, a, e); };

  // Nothing passes before the host loads a page.
  EXPECT_FALSE(decide("tessaron-launcher://page/", PolicyEvent::Script).allow);

  g.arm("tessaron-launcher://page/");
  EXPECT_TRUE(decide("about:blank", PolicyEvent::Script).allow);
  EXPECT_TRUE(decide("tessaron-launcher://page/", PolicyEvent::Script).allow);
  EXPECT_TRUE(decide("tessaron-launcher://page/", PolicyEvent::TopAnswer).allow);
  // Once the page is shown, nothing takes its place, a blank document least of all.
  EXPECT_FALSE(decide("about:blank", PolicyEvent::TopAnswer).allow);
  // The page asking for itself again is not the host's load.
  auto again = decide("tessaron-launcher://page/", PolicyEvent::Script);
  EXPECT_FALSE(again.allow);
  EXPECT_EQ(again.kind, Kind::KindNavigation);

  auto click = decide("https://www.example.com/", PolicyEvent::User);
  EXPECT_FALSE(click.allow);
  EXPECT_EQ(click.kind, Kind::KindClick);
  auto window = decide("https://www.example.com/", PolicyEvent::NewWindow);
  EXPECT_FALSE(window.allow);
  EXPECT_EQ(window.kind, Kind::KindNewWindow);

  frames = {"checkout.tebex.io"};
  // A frame host passes when asked for, with a gesture or without (the
  // checkout's frame loads right after the player's press); as the top
  // document's answer it is stopped.
  EXPECT_TRUE(decide("https://checkout.tebex.io/pay", PolicyEvent::Script).allow);
  EXPECT_TRUE(decide("https://checkout.tebex.io/pay", PolicyEvent::User).allow);
  auto top = decide("https://checkout.tebex.io/pay", PolicyEvent::TopAnswer);
  EXPECT_FALSE(top.allow);
  EXPECT_EQ(top.kind, Kind::KindNavigation);
  // While a frame is listed, a refused address is taken for the frame's and
  // never counts as the player's click (which would open the browser).
  auto inFrame = decide("https://elsewhere.example/", PolicyEvent::User);
  EXPECT_FALSE(inFrame.allow);
  EXPECT_EQ(inFrame.kind, Kind::KindFrame);
}

// WebView2 tells the frame of every navigation: each top navigation comes as
// Script or User and, when allowed, at once as its TopAnswer; a frame's as Frame.
TEST(PolicyGuard, DecidesWebView2sNavigationsAsTheWindowAsksThem) {
  PolicyGuard g;
  std::vector<std::string> frames;
  auto top = [&](std::string_view a, bool user) {
    auto d = g.decide(frames, a, user ? PolicyEvent::User : PolicyEvent::Script);
    return d.allow ? g.decide(frames, a, PolicyEvent::TopAnswer) : d;
  };
  auto frame = [&](std::string_view a) { return g.decide(frames, a, PolicyEvent::Frame); };

  g.arm("tessaron-launcher://page/");
  EXPECT_TRUE(top("about:blank", false).allow);
  EXPECT_TRUE(top("tessaron-launcher://page/", false).allow);
  auto click = top("https://www.example.com/", true);
  EXPECT_FALSE(click.allow);
  EXPECT_EQ(click.kind, Kind::KindClick);
  auto script = top("tessaron-launcher://page/", false);
  EXPECT_FALSE(script.allow);
  EXPECT_EQ(script.kind, Kind::KindNavigation);

  // No frame host named: even about:blank is refused in a frame.
  auto blank = frame("about:blank");
  EXPECT_FALSE(blank.allow);
  EXPECT_EQ(blank.kind, Kind::KindFrame);
  frames = {"checkout.tebex.io"};
  EXPECT_TRUE(frame("about:blank").allow);
  EXPECT_TRUE(frame("https://checkout.tebex.io/pay").allow);
  auto other = frame("https://other.example/");
  EXPECT_FALSE(other.allow);
  EXPECT_EQ(other.kind, Kind::KindFrame);
  // A frame's blank document is no address for the top document either.
  auto topBlank = top("about:blank", false);
  EXPECT_FALSE(topBlank.allow);
  EXPECT_EQ(topBlank.kind, Kind::KindNavigation);
  // A frame host is no address for the top document.
  auto topFrameHost = top("https://checkout.tebex.io/pay", false);
  EXPECT_FALSE(topFrameHost.allow);
  EXPECT_EQ(topFrameHost.kind, Kind::KindNavigation);
}

TEST(EndReason, HasItsWords) {
  EXPECT_EQ(String(EndReason::EndStopped), "it stopped");
  EXPECT_EQ(String(EndReason::EndCrashed), "it crashed");
  EXPECT_EQ(String(EndReason::EndOutOfMemory), "it went past its memory limit");
  EXPECT_EQ(String(EndReason::EndTerminated), "it was ended on purpose");
  EXPECT_EQ(String(EndReason::EndReplaced), "another document took its place");
  EXPECT_EQ(String(static_cast<EndReason>(9)), "it stopped");
}

}  // namespace
}  // namespace tessaron::webview
