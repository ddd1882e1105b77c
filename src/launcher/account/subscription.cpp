// The subscription: reading it, describing it in one sentence, its checkout
// and the wait until it is active; the checkout provider's pages; the
// website's pages.
#include <fmt/format.h>

#include <ctime>

#include "common/json.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

struct SubscriptionAnswer {
  bool subscribed = false;
  // The two times are optional because absent and unreadable mean different things to readTime.
  std::optional<std::string> paid_through;
  std::string state;
  bool renewing = false;
  std::string checkout;
  std::optional<std::string> gift_until;
  template <class F>
  void fields(F&& f) {
    f("subscribed", subscribed);
    f("paid_through", paid_through);
    f("state", state);
    f("renewing", renewing);
    f("checkout", checkout);
    f("gift_until", gift_until);
  }
};

// An optional time's text read; false when it is there and does not read.
bool readTime(const std::optional<std::string>& text, std::optional<SysTime>& out) {
  // An absent time is fine and leaves out as it was, which is empty for SubscriptionOf's fresh
  // result.
  if (!text) return true;
  out = parseRFC3339(*text);
  return out.has_value();
}

// TRANSLATORS: the date as {day} {month} {year}; the month is the month's
// own line below (in the form the date needs).
constexpr const char* kMonths[] = {N_("January"), N_("February"), N_("March"),     N_("April"),   N_("May"),      N_("June"),
                                   N_("July"),    N_("August"),   N_("September"), N_("October"), N_("November"), N_("December")};

// "4 March 2026", in the computer's own time zone.
std::string dateWords(SysTime t) {
  // Whole seconds: the system clock's own unit (nanoseconds) ends in 2262.
  std::time_t secs = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  return tr("{day} {month} {year}", arg("day", local.tm_mday), arg("month", Words(kMonths[local.tm_mon]).shown()),
            arg("year", local.tm_year + 1900));
}

}  // namespace

std::string Subscription::Describe(SysTime now) const {
  if (Subscribed && Renewing && PaidThrough) return trf("You're subscribed. It renews on {}.", dateWords(*PaidThrough));
  if (Subscribed && Renewing) return tr("You're subscribed, and it renews every month.");
  if (Subscribed && PaidThrough && *PaidThrough > now)
    return trf("Your subscription is cancelled. You keep the paid zones until {}.", dateWords(*PaidThrough));
  if (Subscribed && GiftUntil) return trf("You have the paid zones as a gift until {}.", dateWords(*GiftUntil));
  if (Subscribed) return tr("You have the paid zones.");
  if (State == "past_due") return tr("Your last payment didn't go through. Check your payment on your account page.");
  return tr("You're not subscribed. Free zones are open to you.");
}

// The host has to equal a listed one in full, apart from case: a subdomain of a listed host
// doesn't match, and an empty list accepts nothing. A user part or a port also rules the address
// out.
bool IsTebexCheckout(std::string_view address, const std::vector<std::string>& hosts) {
  if (address.size() > 2048) return false;
  auto u = parseURL(address);
  if (!u || u->scheme != "https" || u->hasUser || !u->port.empty() || u->host.empty()) return false;
  std::string host = toLowerASCII(u->host);
  for (const auto& h : hosts)
    if (host == toLowerASCII(h)) return true;
  return false;
}

Result<Subscription> Account::SubscriptionOf(const Scope& scope, const std::string& token) const {
  auto a = send(scope, "GET", "/v1/subscription", token, {});
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  if (a->status == 200) {
    SubscriptionAnswer s;
    Subscription out;
    if (json::read(a->body, s) && readTime(s.paid_through, out.PaidThrough) && readTime(s.gift_until, out.GiftUntil)) {
      out.Subscribed = s.subscribed;
      out.State = s.state;
      out.Renewing = s.renewing;
      out.Checkout = s.checkout;
      return out;
    }
    return failure(unreadable("the account service's subscription is not one this launcher reads"));
  }
  return failure(saidOver(sayf("The server didn't send your subscription. {}", hubSaid(a->body, "Try again later.")),
                          "the account service did not answer the subscription: " + hubMessage(a->status, a->body)));
}

// Like OwnedGames, this doesn't prompt: without a kept token that still holds it ends in
// ErrSignedOut.
Result<Subscription> Account::KeptSubscription(const Scope& scope) const {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::string token = keptToken();
  if (token.empty()) return failure(ErrSignedOut);
  return SubscriptionOf(scope, token);
}

Result<std::string> Account::SubscriptionCheckout(const Scope& scope, const std::string& token) const {
  std::string body = "{\"reset_acknowledged\":true,\"terms_version\":";
  appendJSONString(body, kTermsVersion);
  body += "}";
  auto a = send(scope, "POST", "/v1/subscription/checkout", token, body);
  if (!a) return failure(a.error());
  if (a->status == 401) return failure(ErrSignedOut);
  std::string code = hubCode(a->body);
  if (code == "subscription_renewing") return failure(ErrSubscribed);
  if (code == "subscription_paid_ahead") return failure(ErrPaidAhead);
  if (code == "terms_changed") return failure(ErrTermsChanged);
  if (a->status == 200) return checkoutFrom(a->body);
  return failure(saidOver(sayf("The checkout couldn't open. {}", hubSaid(a->body, "Try again later.")),
                          "the subscription's checkout can't be opened: " + hubMessage(a->status, a->body)));
}

Status Account::Subscribe(const Scope& scope, Opener open) const {
  auto token = Token(scope);
  if (!token) return failure(token.error());
  auto sub = SubscriptionOf(scope, *token);
  if (!sub && is(sub.error(), ErrSignedOut)) {
    token = signInAgain(scope);
    if (!token) return failure(token.error());
    sub = SubscriptionOf(scope, *token);
  }
  if (!sub) return failure(sub.error());
  if (sub->Renewing || sub->Checkout == "renewing") return failure(ErrSubscribed);
  if (sub->Checkout == "paid_ahead") return failure(ErrPaidAhead);
  auto address = SubscriptionCheckout(scope, *token);
  if (!address) return failure(address.error());
  if (!open) open = Open;
  if (!open) return failure(saidOver("The launcher couldn't open your browser.", "the launcher has no way to open the checkout"));
  if (auto r = open(*address); !r)
    return failure(Error::said("The launcher couldn't open your browser.",
                               Error::wrap("the checkout could not be opened: " + r.error().text(), r.error())));
  for (;;) {
    if (!waitPoll(scope)) return failure(scope.err());
    auto now = SubscriptionOf(scope, *token);
    if (now && now->Subscribed && now->Renewing) {
      logf("Subscribed: thank you. The paid zones are open to you.");
      return {};
    }
    if (!now) {
      if (is(now.error(), ErrSignedOut)) return failure(now.error());
      if (scope.cancelled()) return failure(scope.err());
      logf(sayf("Can't ask the account service yet ({}); trying again.", now.error().text()));
    }
  }
}

Result<std::string> Account::WebsitePage(std::string_view rel) const {
  if (auto base = checkedAddress(SignInPage); !base) return failure(base.error());
  auto u = resolveURL(SignInPage, rel);
  if (!u) return failure(u.error());
  std::string text = u->text;
  // Cuts the fragment along with its #, so "account#plan" ends as the page "account".
  if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
  return text;
}

}  // namespace tessaron::launcher
