// The email confirmation: asking for the email again, and whether the
// address is confirmed.
#include <fmt/format.h>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

struct AccountAnswer {
  json::Value email_verified;  // stays null when missing, so that only true or false counts
  template <class F>
  void fields(F&& f) {
    f("email_verified", email_verified);
  }
};

}  // namespace

// Only the kept sign-in is used here: with none, the call ends in ErrNotSignedIn instead of asking
// for a password as Grant may. The result is true for status 200 and false for 202; any other
// status becomes an error.
Result<bool> Account::ResendConfirmation(const Scope& scope) const {
  // Checked before the kept token is read, so a launcher with no service address reports that
  // rather than a missing sign-in.
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::string token = keptToken();
  if (token.empty()) return failure(ErrNotSignedIn);
  auto a = send(scope, "POST", "/auth/verify-email/resend", token, {});
  if (!a) return failure(a.error());
  if (a->status == 200) return true;
  if (a->status == 202) return false;
  if (a->status == 401) return failure(ErrSignedOut);
  // The wait goes into the inner text, not into the player's sentence. retryAfter gives 0 when the
  // answer names no usable wait.
  if (a->status == 429)
    return failure(saidOver(
        "We've sent it a few times already. Look in your spam folder too, or ask again later.",
        fmt::format("the confirmation email was asked for too often (wait {})", formatDuration(std::chrono::seconds(retryAfter(*a))))));
  return failure(saidOver(sayf("The email couldn't be sent. {}", hubSaid(a->body, "Try again later.")),
                          "the confirmation email was refused: " + hubMessage(a->status, a->body)));
}

Result<bool> Account::EmailConfirmed(const Scope& scope) const {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::string token = keptToken();
  if (token.empty()) return failure(ErrNotSignedIn);
  auto a = send(scope, "GET", "/v1/account", token, {});
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 200) {
    AccountAnswer acc;
    // A missing field, or a text such as "true" in place of the boolean, ends in the error below
    // rather than counting as unconfirmed.
    if (json::read(a->body, acc) && acc.email_verified.kind == json::Value::Kind::Bool) return acc.email_verified.boolean;
    return failure(unreadable("the account service's account is not one this launcher reads"));
  }
  return failure(Error::make("the account service did not answer the account: " + hubMessage(a->status, a->body)));
}

}  // namespace tessaron::launcher
