// The window's sign-in, sign-out and the confirmation email sent again. The
// password lives only in the call and its task.
#include "common/text.h"
#include "launcher/errors/errors.h"
#include "window/bridge.h"

namespace tessaron::window {

// Call with `mu` held. It refuses or claims in one step: with no refusal `signingIn` is already
// true on return, so a second press is turned away, and the caller must give the claim back on
// every way out.
std::optional<std::string> Bridge::startSignInLocked() {
  if (!o.Account) return Words(kNoAccountService).shown();
  if (signingIn) return tr("You're signing in already.");
  if (signedIn) return tr("You're signed in already.");
  if (subscribing) return tr("Your subscription checkout is open. Finish it there first.");
  if (buyingLocked()) return tr("A purchase is waiting in your browser. Finish it there first.");
  signingIn = true;
  signProblem.clear();
  accountNote.clear();
  return std::nullopt;
}

Answer Bridge::SignIn(const std::string& email, const std::string& password) {
  Scope scope = ctx.child();
  {
    std::lock_guard g(mu);
    if (closing) return Answer::Refused(Words(kClosing).shown());
    if (auto refused = startSignInLocked()) return Answer::Refused(*refused);
  }
  // Checked after the claim, so endSignIn has to give it back. An email of spaces counts as empty,
  // but one that passes is handed on untrimmed; a password of spaces is accepted.
  if (trimSpace(email).empty() || password.empty()) {
    endSignIn(std::nullopt);
    return Answer::Refused(launcher::WordsOr(launcher::ErrNoCredentials, kSomethingWrong).shown());
  }
  {
    std::lock_guard g(mu);
    // The lock was open for a moment, so the window may have begun to close. Admission counts the
    // task that Close waits for; start counts it off again.
    if (!admitLocked(false)) {
      signingIn = false;
      return Answer::Refused(Words(kClosing).shown());
    }
    stopSignIn = scope;
  }
  pushState();
  start(false, [this, scope, email, password] {
    Status r = signIn(scope, email, password);
    scope.cancel();
    endSignIn(r ? std::nullopt : std::optional<Error>(r.error()));
  });
  return Answer::Started();
}

Status Bridge::signIn(const Scope& scope, const std::string& email, const std::string& password) {
  auto in = o.Account->SignIn(scope, email, password);
  if (!in) return failure(in.error());
  {
    std::lock_guard g(mu);
    // Signed in counts from here, before the games and the subscription are read: if either read
    // fails, the sign-in still stands.
    signedIn = true;
    unconfirmed = !in->EmailVerified;
  }
  auto mine = o.Account->OwnedGames(scope);
  auto s = o.Account->KeptSubscription(scope);
  std::lock_guard g(mu);
  // A failed read keeps the games known before, while a failed subscription read clears `sub`.
  if (mine) owned = std::move(*mine);
  sub = s ? std::optional<launcher::Subscription>(std::move(*s)) : std::nullopt;
  return {};
}

void Bridge::endSignIn(const std::optional<Error>& err) {
  std::string words;
  // A cancelled sign-in ends without a problem shown.
  if (err && !cancellation(*err)) words = wordsOr(*err, kSomethingWrong);
  {
    std::lock_guard g(mu);
    signingIn = false;
    stopSignIn.reset();
    if (!words.empty()) signProblem = words;
  }
  pushState();
}

Answer Bridge::CancelSignIn() {
  std::lock_guard g(mu);
  // Between the claim and the admission `signingIn` is true with no scope stored yet, so both are
  // checked.
  if (!signingIn || !stopSignIn) return Answer::Refused(tr("No sign-in is waiting."));
  stopSignIn->cancel();
  return Answer::Started();
}

void Bridge::signedOutLocked() {
  owned.reset();
  sub.reset();
  signedIn = false;
  unconfirmed = false;
}

Answer Bridge::SignOut() {
  std::string refused;
  {
    std::lock_guard g(mu);
    if (!o.Account)
      refused = kNoAccountService;
    else if (signingIn)
      refused = tr("You're signing in. Wait for it to finish, or cancel it first.");
    else if (buyingLocked())
      refused = tr("A purchase is waiting for your browser.");
    else if (subscribing)
      refused = tr("Your subscription checkout is open. Close it, then sign out.");
    else {
      signProblem.clear();
      accountNote.clear();
      // Forget runs with `mu` held, so no sign-in can be claimed between the checks above and its
      // end. If it fails, the account's state stays as it was.
      if (auto r = o.Account->Forget(); !r) {
        logf("Signing out failed: {}", r.error().text());
        refused = signProblem = tr("Couldn't sign out. Try again.");
      } else {
        signedOutLocked();
      }
    }
  }
  // Outside the lock, since State takes `mu` itself.
  pushState();
  return refused.empty() ? Answer::Started() : Answer::Refused(refused);
}

// The request runs as a counted task, one at a time: a page call never waits
// on the network, so presses against a service that doesn't answer can't
// hold up the window's other calls.
Answer Bridge::ResendConfirmation() {
  Scope scope = ctx.child();
  {
    std::lock_guard g(mu);
    if (!o.Account) return Answer::Refused(Words(kNoAccountService).shown());
    if (!signedIn) return Answer::Refused(tr("Sign in first."));
    if (resending) return Answer::Refused(tr("The email is being sent again already."));
    // The last of the checks: an admitted task is counted off only through start, so a refusal
    // after this one would leave Close waiting for ever.
    if (!admitLocked(false)) return Answer::Refused(Words(kClosing).shown());
    resending = true;
    accountNote.clear();
  }
  pushState();
  start(false, [this, scope] {
    auto r = o.Account->ResendConfirmation(scope);
    scope.cancel();
    {
      std::lock_guard g(mu);
      resending = false;
      // The service no longer accepts this sign-in, so it is dropped here as in SignOut, though a
      // Forget that fails is only logged.
      if (!r && is(r.error(), launcher::ErrSignedOut)) {
        signedOutLocked();
        if (auto f = o.Account->Forget(); !f) logf("Signing out failed: {}", f.error().text());
        signProblem = wordsOr(r.error(), kSomethingWrong);
      } else if (!r) {
        if (!cancellation(r.error())) signProblem = wordsOr(r.error(), kSomethingWrong);
      } else if (*r) {
        unconfirmed = false;
        accountNote = tr("Your email address is confirmed.");
      } else {
        accountNote = tr("We sent the email again. It can take a few minutes, so look in your spam folder too.");
      }
    }
    pushState();
  });
  return Answer::Started();
}

}  // namespace tessaron::window
