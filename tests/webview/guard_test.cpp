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
  const std::vector<std::string> frames{"checkout.tebex.io"};
  auto decide = [&](std::string_view a, PolicyEvent e) { return g.decide(frames, a, e); };

  // Nothing passes before the host loads a page.
  EXPECT_FALSE(decide("tessaron-launcher://page/", PolicyEvent::Script).allow);

  g.arm("tessaron-launcher://page/");
  EXPECT_TRUE(decide("about:blank", PolicyEvent::Script).allow);
  EXPECT_TRUE(decide("tessaron-launcher://page/", PolicyEvent::Script).allow);
  EXPECT_TRUE(decide("tessaron-launcher://page/", PolicyEvent::TopAnswer).allow);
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

  // A frame host passes when asked for; as the top document's answer it is stopped.
  EXPECT_TRUE(decide("https://checkout.tebex.io/pay", PolicyEvent::Script).allow);
  EXPECT_FALSE(decide("https://checkout.tebex.io/pay", PolicyEvent::User).allow);
  auto top = decide("https://checkout.tebex.io/pay", PolicyEvent::TopAnswer);
  EXPECT_FALSE(top.allow);
  EXPECT_EQ(top.kind, Kind::KindNavigation);
}

TEST(EndReason, HasItsWords) {
  EXPECT_EQ(String(EndReason::EndStopped), "it stopped");
  EXPECT_EQ(String(EndReason::EndCrashed), "it crashed");
  EXPECT_EQ(String(EndReason::EndOutOfMemory), "it went past its memory limit");
  EXPECT_EQ(String(EndReason::EndTerminated), "it was ended on purpose");
  EXPECT_EQ(String(static_cast<EndReason>(9)), "it stopped");
}

}  // namespace
}  // namespace tessaron::webview
