/*
 * Runs the subscribe command in two steps. Without `resetRead` it prints the price, the reset
 * rules and the terms, and stops before any call to Subscribe. With it, it calls Subscribe and
 * turns the result into a message and an exit code: 0 when subscribed, now or already, 1 when
 * cancelled, 2 after the notice alone.
 */
#include <chrono>

#include "app/fail.h"
#include "app/terminal/terminal_account.h"
#include "launcher/errors/errors.h"

namespace tessaron::app {

using namespace tessaron::launcher;

int subscribe(const Scope& scope, const Account& account, bool resetRead, Writer& out, Writer& err) {
  auto terms = account.WebsitePage("../terms/");
  // Needed even when `resetRead` is set: without the terms page no checkout starts.
  if (!terms) return fail(err, "Morvale", terms.error());
  // A failure here is tolerated: the address is left empty.
  std::string accountPage = account.WebsitePage("../account/").value_or("");
  if (!resetRead) {
    out.say(
        "Morvale's subscription is $10 a month, in US dollars, billed monthly. It opens the paid zones. Free zones need no subscription.");
    out.say(
        "Before you pay: the alpha may be reset. During the alpha, updates keep your characters, belongings and progress wherever they "
        "can, in the paid zones too, so a reset is rare. We'd reset only for a serious problem an update can't fix, and from the beta "
        "nothing resets. We announce a reset at least 7 days ahead unless the problem can't wait.");
    out.say(sayf("By subscribing, you accept our Terms of Service: {}", *terms));
    out.say("If you've read this, run the command again with -reset-read to open the checkout.");
    return 2;
  }
  auto r = account.Subscribe(scope);
  if (r) {
    out.say(sayf("Your account page shows your subscription and how to cancel it: {}", accountPage));
    return 0;
  }
  // An existing subscription counts as success. Its details are a bonus, so a failed lookup falls
  // back to a plain sentence.
  if (is(r.error(), ErrSubscribed) || is(r.error(), ErrPaidAhead)) {
    auto sub = account.KeptSubscription(scope);
    if (!sub)
      out.say("You're already subscribed, and it renews by itself.");
    else
      out.line(sub->Describe(sysNow()));
    out.say(sayf("Manage or cancel it on your account page: {}", accountPage));
    return 0;
  }
  if (is(r.error(), ErrCancelled)) {
    out.say("Stopped. If you paid, your subscription shows the next time you ask.");
    return 1;
  }
  return fail(err, "Morvale", r.error());
}

}  // namespace tessaron::app
