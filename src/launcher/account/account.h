// The launcher's one client of the account service: sign-in and the kept
// sign-in, the game's hand-off code, owned games, checkouts, download grants
// and the subscription. It keeps nothing in memory: every call reads
// account.json afresh, so the window, the terminal and the usage reporter may
// share it across threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/rfc3339.h"
#include "common/scope.h"
#include "common/text.h"
#include "launcher/account/grants.h"
#include "launcher/account/hub.h"
#include "launcher/transfer/http.h"

namespace tessaron::launcher {

struct Credentials {
  std::string Email;
  std::string Password;
  // Overwrites the password's bytes; called once it has been sent.
  void wipe();
};

struct SignedIn {
  bool EmailVerified = false;
};

// One entry of the account's list of games.
struct OwnedGame {
  std::string ID, Access;
  bool Owned = false, Playable = false;
  template <class F>
  void fields(F&& f) {
    f("id", ID);
    f("access", Access);
    f("owned", Owned);
    f("playable", Playable);
  }
};

struct Subscription {
  bool Subscribed = false;
  std::optional<SysTime> PaidThrough;
  std::string State;
  bool Renewing = false;
  std::string Checkout;
  std::optional<SysTime> GiftUntil;
  // One sentence for the player about this subscription at `now`.
  std::string Describe(SysTime now) const;
};

// The checkout provider's page hosts, compared in lower case.
inline constexpr std::string_view TebexCheckoutHosts[] = {"pay.tebex.io", "checkout.tebex.io"};
// The version of the Terms of Service this launcher was built with.
inline constexpr std::string_view kTermsVersion = "79a46983ec70740d";

// Tells whether an address is a page of the checkout provider, whose hosts
// are `hosts` (`Account::CheckoutHosts`).
bool IsTebexCheckout(std::string_view address, const std::vector<std::string>& hosts);
// Whether the launcher may open a checkout address the account service gave.
Status checkoutAddress(std::string_view address);

// The sign-in's waiting words for a wait in seconds (0: none given).
Words waitWords(std::int64_t seconds);
// The refusal of a sign-in answered with another status than 200.
Error signInRefusal(const HubAnswer& a);

// Whether account.json for this token and end stays within what is read back.
bool keptRecordFits(const std::string& token, SysTime expiresAt);

using Opener = std::function<Status(const std::string& address)>;

class Account final : public GrantSource {
 public:
  std::string Hub;                                       // the account service; empty: there is none
  std::string SignInPage;                                // the website's sign-in page, also the base of its other pages
  std::string Root;                                      // the data folder, where account.json lives
  Opener Open;                                           // opens an address in the player's browser; may be empty
  std::function<Result<Credentials>(const Scope&)> Ask;  // asks for email and password; may be empty
  std::shared_ptr<const ClientSettings> HTTP;            // none: the default client
  Duration TimeLimit{0};                                 // one call's whole exchange; 0: 30 s
  Duration Poll{0};                                      // purchase and subscription polling; 0 or less: 5 s
  std::function<void(const std::string&)> Logf;          // progress lines; may be empty
  std::string HandoffPrefix{kHandoffPrefix};             // the service's prefix of a game's sign-in codes
  std::string GrantPrefix{kGrantPrefix};                 // and of its download grants
  std::vector<std::string> CheckoutHosts{std::begin(TebexCheckoutHosts), std::end(TebexCheckoutHosts)};  // shown in the window's frame

  // Sign-in.
  Result<SignedIn> SignIn(const Scope& scope, std::string_view email, std::string_view password) const;
  Result<std::string> Token(const Scope& scope) const;
  std::string keptToken() const;
  bool SignedInHere() const { return !keptToken().empty(); }
  Result<std::string> signInAgain(const Scope& scope) const;
  Status Forget() const;
  Result<bool> ResendConfirmation(const Scope& scope) const;
  Result<bool> EmailConfirmed(const Scope& scope) const;
  Result<std::string> Handoff(const Scope& scope, const std::string& game) const;

  // Owned games, purchases and download grants.
  Result<std::vector<OwnedGame>> Games(const Scope& scope, const std::string& token) const;
  Result<std::map<std::string, bool>> OwnedGames(const Scope& scope) const;
  Result<bool> owns(const Scope& scope, const std::string& token, const std::string& game) const;
  Result<std::string> Checkout(const Scope& scope, const std::string& token, const std::string& game) const;
  Status BuyWith(const Scope& scope, const std::string& game, Opener open = {}) const;
  Result<GameGrant> Grant(const Scope& scope, const std::string& game) override;
  Result<GameGrant> askGrant(const Scope& scope, const std::string& token, const std::string& game) const;

  // The subscription.
  Result<Subscription> SubscriptionOf(const Scope& scope, const std::string& token) const;
  Result<Subscription> KeptSubscription(const Scope& scope) const;
  Result<std::string> SubscriptionCheckout(const Scope& scope, const std::string& token) const;
  Status Subscribe(const Scope& scope, Opener open = {}) const;
  Result<std::string> WebsitePage(std::string_view rel) const;

  // Where the kept sign-in lives.
  std::string keptPath() const;
  Status keep(const std::string& token, SysTime expiresAt) const;

 private:
  Result<HubAnswer> send(const Scope& scope, const std::string& method, const std::string& path, const std::string& token,
                         std::string_view body) const;
  Result<std::string> askSignIn(const Scope& scope) const;
  Duration poll() const { return Poll.count() <= 0 ? std::chrono::seconds(5) : Poll; }
  // A line for the player, in the terminal's language (English in the log).
  void logf(const Words& line) const {
    if (Logf) Logf(line.terminal());
  }
  // Waits one polling interval; false when the scope ended first.
  bool waitPoll(const Scope& scope) const { return scope.waitFor(poll()); }
};

}  // namespace tessaron::launcher
