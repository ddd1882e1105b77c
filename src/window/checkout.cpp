// The subscription offer and the checkout of a payment: shown in a frame
// inside the window when the host can frame the provider's pages, else in the
// player's browser.
#include "common/text.h"
#include "launcher/errors/errors.h"
#include "window/bridge.h"

namespace tessaron::window {

// Checks and claims the subscription under mu, then lets a started task do the slow part: sign in
// if needed, then Subscribe, which gets an opener to show the payment page. The task closes the
// checkout, reads the account again and clears subscribing. A subscription that exists but is not
// renewing passes the checks, so it can be taken up again.
Answer Bridge::SubscribeAs(bool ticked, const std::string& email, const std::string& password) {
  Scope scope = ctx.child();
  bool needSignIn;
  {
    std::lock_guard g(mu);
    if (!o.Account) return Answer::Refused(Words(kNoAccountService).shown());
    if (!ticked) return Answer::Refused(tr("Tick the box first, to say you've read the notice and accept the Terms."));
    if (offline) return Answer::Refused(tr("Subscribing needs the network."));
    if (signingIn) return Answer::Refused(tr("You're signing in. Wait for it to finish first."));
    if (sub && sub->Renewing) return Answer::Refused(launcher::WordsOr(launcher::ErrSubscribed, kSomethingWrong).shown());
    if (!signedIn && (trimSpace(email).empty() || password.empty()))
      return Answer::Refused(tr("Sign in first: enter your email address and your password."));
    if (subscribing) return Answer::Refused(tr("The subscription's checkout is open. Finish it or close it first."));
    if (buyingLocked()) return Answer::Refused(tr("A purchase's checkout is open. Finish it or close it first."));
    if (!admitLocked(false)) return Answer::Refused(Words(kClosing).shown());
    // Taken under the same lock as the checks, so the task acts on the state they saw even if
    // signedIn changes before it runs.
    needSignIn = !signedIn;
    subscribing = true;
    stopSubscribe = scope;
    subProblem.clear();
  }
  pushState();
  start(false, [this, scope, needSignIn, email, password] {
    Status result;
    if (needSignIn) result = signIn(scope, email, password);
    // An untouched Status counts as success, so a player already signed in comes straight here,
    // and a failed sign-in skips the checkout.
    if (result) result = o.Account->Subscribe(scope, opener("subscription", "Morvale subscription"));
    // From here scope is spent, so the two reads below run under ctx; a checkout the player
    // cancelled still gets its account state refreshed.
    scope.cancel();
    endCheckout();
    auto s = o.Account->KeptSubscription(ctx);
    auto mine = o.Account->OwnedGames(ctx);
    {
      std::lock_guard g(mu);
      subscribing = false;
      stopSubscribe.reset();
      sub = s ? std::optional<launcher::Subscription>(std::move(*s)) : std::nullopt;
      if (mine) owned = std::move(*mine);
      if (!result) {
        const Error& err = result.error();
        if (is(err, launcher::ErrSignedOut) || is(err, launcher::ErrNotSignedIn)) {
          owned.reset();
          sub.reset();
          signedIn = false;
        }
        // Closing the checkout, or being subscribed already, is no problem to show.
        if (!cancellation(err) && !is(err, launcher::ErrSubscribed)) subProblem = wordsOr(err, kSomethingWrong);
      }
    }
    pushState();
  });
  return Answer::Started();
}

launcher::Opener Bridge::opener(const std::string& paysFor, const std::string& title) {
  // Runs during Subscribe or BuyWith with mu free, and needs o.Account, which both callers have
  // checked.
  return [this, paysFor, title](const std::string& address) -> Status {
    std::shared_ptr<View> v = view.load();
    auto* framer = dynamic_cast<Framer*>(v.get());
    const std::vector<std::string>& hosts = o.Account->CheckoutHosts;
    if (framer && launcher::IsTebexCheckout(address, hosts)) {
      // The window must accept the hosts before checkout is published, because the push below is
      // what gives the page the address to frame.
      auto r = framer->Frames(hosts);
      if (r) {
        {
          std::lock_guard g(mu);
          checkout = CheckoutFrame{address, paysFor, title};
        }
        pushState();
        return {};
      }
      logf("The window can't show the checkout inside it ({}), so it opens in the browser.", r.error().text());
    }
    if (!o.Account->Open) return failure(Error::make("the launcher has no way to open the browser"));
    return o.Account->Open(address);
  };
}

void Bridge::endCheckout() {
  std::shared_ptr<View> v;
  {
    std::lock_guard g(mu);
    // With no frame open there is nothing to undo, so a second call, such as the task's own after
    // CheckoutInBrowser, ends here.
    if (!checkout) return;
    checkout.reset();
  }
  v = view.load();
  if (auto* framer = dynamic_cast<Framer*>(v.get())) {
    if (auto r = framer->Frames({}); !r) logf("The window's frames could not be closed again: {}", r.error().text());
  }
  pushState();
}

Answer Bridge::CancelCheckout() {
  std::lock_guard g(mu);
  if (subscribing && stopSubscribe) {
    stopSubscribe->cancel();
    return Answer::Started();
  }
  if (checkout) {
    // For a purchase, for_ holds the game's id, the key under which Act stored its scope.
    if (auto it = cancels.find(checkout->for_); it != cancels.end()) {
      it->second.cancel();
      return Answer::Started();
    }
  }
  return Answer::Refused(tr("No checkout is open."));
}

Answer Bridge::CheckoutInBrowser() {
  std::string address;
  {
    std::lock_guard g(mu);
    if (!checkout) return Answer::Refused(tr("No checkout is open in the launcher."));
    address = checkout->url;
  }
  if (!o.Account || !o.Account->Open) return Answer::Refused(tr("This launcher can't open your browser."));
  if (auto r = o.Account->Open(address); !r) {
    logf("The browser could not open the checkout: {}", r.error().text());
    return Answer::Refused(tr("Your browser didn't open. Try again, or finish paying here."));
  }
  // Closes the frame without cancelling the scope, so the purchase or subscription goes on while
  // the player pays in the browser.
  endCheckout();
  return Answer::Started();
}

}  // namespace tessaron::window
