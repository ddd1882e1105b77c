/*
 * Answers HTTP requests on a loopback port as an account service would, from in-memory maps that
 * tests fill and inspect through the public methods. The handler tries three sources in turn:
 * files under /files/, a canned answer set for the path, then route(), which works out a reply
 * from accounts, sessions, checkouts and grants. Requests run on the server's threads while the
 * test runs on its own, so mu_ guards the shared state. Public methods that touch that state take
 * the lock themselves, whereas sessionEmail(), settle() and poll() take none and rely on their
 * caller holding it. Construction returns once the server runs; destruction stops it and joins its
 * thread.
 */
#include "support/account_double.h"

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "common/rfc3339.h"

namespace tessaron::testing {

namespace {

using Clock = std::chrono::system_clock;
using Json = nlohmann::json;

// The generator is shared by all callers, so it has its own mutex, separate from mu_, which
// route() and openSession() already hold when they call. The alphabet has 64 characters, so the
// remainder reaches each of them and never the array's closing zero.
std::string randomText(std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard g(mu);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % 64];
  return s;
}

std::string when(Clock::time_point t) { return formatRFC3339(std::chrono::time_point_cast<SysTime::duration>(t)); }

// errorBody("not_found", "No such checkout.") gives {"error":{"code":"not_found","message":"No
// such checkout."}}.
std::string errorBody(const std::string& code, const std::string& message) {
  return Json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// The false turns parse exceptions off: a malformed body becomes a discarded value, which is no
// object, so later checks refuse it like any other bad form.
Json parseBody(const std::string& body) { return Json::parse(body, nullptr, false); }

// A non-object, a missing key and a value of another type all read as empty. contains() must come
// before j[key], since indexing a const object by an absent key is undefined.
std::string text(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return j[key].get<std::string>();
}

}  // namespace

// Leaves delay and declaredLength at zero, so the error is sent at once and whole.
Canned Canned::error(int status, const std::string& code, const std::string& message) {
  Canned c;
  c.status = status;
  c.body = errorBody(code, message);
  return c;
}

AccountDouble::AccountDouble() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    HubCall call{req.method, req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      // Lower-case names let HubCall::header() find them however the client wrote them. tolower()
      // is undefined for negative values, hence the unsigned char. A repeated header keeps the
      // value seen last.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[name] = v;
    }
    // Downloads leave before the call is recorded, so they don't appear in calls() and can't be
    // given a canned answer.
    if (call.method == "GET" && call.path.starts_with("/files/")) return serveFile(call, res);
    std::optional<Canned> canned;
    {
      // The lock covers only the recording and the lookup. The answer is copied out, so a long
      // delay below doesn't hold up other requests or the test.
      std::lock_guard g(mu_);
      calls_.push_back(call);
      // Queued answers go before the fixed one: with A and B pushed and C set by always(),
      // requests get A, B, C, C. A drained queue stays in the map, hence the test for empty.
      if (auto q = queued_.find(call.path); q != queued_.end() && !q->second.empty()) {
        canned = q->second.front();
        q->second.pop_front();
      } else if (auto a = always_.find(call.path); a != always_.end()) {
        canned = a->second;
      }
    }
    if (canned) {
      if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
      res.status = canned->status;
      for (const auto& [k, v] : canned->headers) res.set_header(k, v);
      if (canned->declaredLength > canned->body.size()) {
        // The provider runs after this handler has returned and canned is gone, so the body is
        // kept alive by shared ownership. With 10 bytes of body and 50 declared, the client gets
        // 10 and then a closed connection.
        auto body = std::make_shared<std::string>(canned->body);
        res.set_content_provider(canned->declaredLength, "application/json",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
                                   return false;  // the connection ends before the length announced
                                 });
      } else {
        res.set_content(canned->body, "application/json");
      }
      return;
    }
    Answer a = route(call);
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // Only a checkout page that succeeds is HTML; its refusals are JSON like the rest.
    res.set_content(a.body, a.status == 200 && call.path.starts_with("/checkout/") ? "text/html" : "application/json");
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // Binding happens here rather than on the thread, so port_ is fixed before anyone can call
  // url().
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the account service double cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopping works only once the server runs: wait for it, so that a test
  // that asks nothing still ends.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AccountDouble::~AccountDouble() {
  // stop() makes listen_after_bind() return, without which join() would wait forever. The join
  // comes before the members are destroyed because the handlers use them.
  server_->stop();
  thread_.join();
}

std::string AccountDouble::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

// The paid prefix is compared with the whole request path, so it has to include /files/. An empty
// one leaves every file open without a grant.
void AccountDouble::serveFiles(const std::string& dir, const std::string& paidPrefix, const std::string& paidGame) {
  std::lock_guard g(mu_);
  filesDir_ = dir;
  paidPrefix_ = paidPrefix;
  paidGame_ = paidGame;
}

void AccountDouble::serveFile(const HubCall& call, httplib::Response& res) {
  std::string dir, prefix, game;
  {
    // Copied in a scope of its own because grantValid() below locks mu_ again, and a std::mutex
    // can't be taken twice by one thread.
    std::lock_guard g(mu_);
    dir = filesDir_, prefix = paidPrefix_, game = paidGame_;
  }
  // "/files/" is seven characters, so "/files/a/b.bin" leaves "a/b.bin".
  std::string rel = call.path.substr(7);
  // Until serveFiles() has named a folder, every download is a 404.
  if (dir.empty() || rel.find("..") != std::string::npos) {
    res.status = 404;
    return;
  }
  if (!prefix.empty() && call.path.starts_with(prefix) && !grantValid(call.header("x-morvale-grant"), call.header("authorization"), game)) {
    res.status = 403;
    res.set_content(errorBody("grant_invalid", "This download needs a valid grant."), "application/json");
    return;
  }
  std::ifstream in(dir + "/" + rel, std::ios::binary);
  if (!in) {
    res.status = 404;
    return;
  }
  std::ostringstream data;
  data << in.rdbuf();
  res.set_content(data.str(), "application/octet-stream");
}

// Adding an address that exists replaces the account: its owned games and subscription start empty
// again.
void AccountDouble::addAccount(const std::string& email, const std::string& password, bool verified) {
  std::lock_guard g(mu_);
  accounts_[email] = Account{password, verified, false, {}, {}};
}

void AccountDouble::setVerified(const std::string& email, bool verified) {
  std::lock_guard g(mu_);
  // Indexing creates the account if the address is unknown, with an empty password; disable(),
  // own() and setSubscription() do the same.
  accounts_[email].verified = verified;
}

// Only the password sign-in looks at this flag, so sessions already open go on working.
void AccountDouble::disable(const std::string& email) {
  std::lock_guard g(mu_);
  accounts_[email].disabled = true;
}

void AccountDouble::addGame(const std::string& id, const std::string& access) {
  std::lock_guard g(mu_);
  games_[id] = access;
}

void AccountDouble::own(const std::string& email, const std::string& game) {
  std::lock_guard g(mu_);
  accounts_[email].owned.insert(game);
}

// Uses find() so that asking creates no account. Free games count only if own() was called for
// them, though route() lists them as owned.
bool AccountDouble::owns(const std::string& email, const std::string& game) const {
  std::lock_guard g(mu_);
  auto a = accounts_.find(email);
  return a != accounts_.end() && a->second.owned.count(game);
}

void AccountDouble::setSubscription(const std::string& email, SubscriptionState s) {
  std::lock_guard g(mu_);
  accounts_[email].sub = std::move(s);
}

SubscriptionState AccountDouble::subscriptionOf(const std::string& email) const {
  std::lock_guard g(mu_);
  auto a = accounts_.find(email);
  return a == accounts_.end() ? SubscriptionState{} : a->second.sub;
}

// Skips the password and the disabled flag. A length of zero gives a token that has already ended,
// which suits tests of expiry.
std::string AccountDouble::openSession(const std::string& email, std::chrono::seconds length) {
  std::lock_guard g(mu_);
  std::string token = "ses_" + randomText(43);
  sessions_[token] = Session{email, Clock::now() + length};
  issued_.insert(token);
  return token;
}

// Applies to later sign-ins; sessions already open keep their end.
void AccountDouble::sessionLength(std::chrono::seconds length) {
  std::lock_guard g(mu_);
  sessionLength_ = length;
}

// issued_ is kept, so tokensIssued() still names the tokens that no longer work.
void AccountDouble::endSessions() {
  std::lock_guard g(mu_);
  sessions_.clear();
}

void AccountDouble::checkoutBase(const std::string& base) {
  std::lock_guard g(mu_);
  checkoutBase_ = base;
}

// Needs mu_ held. An empty game means the subscription, which then renews, so a further
// subscription checkout is refused with 409. The paid time is counted from now, not added to what
// was left.
void AccountDouble::settle(Checkout& c) {
  c.paid = true;
  Account& a = accounts_[c.email];
  if (!c.game.empty()) {
    a.owned.insert(c.game);
  } else {
    a.sub.subscribed = true;
    a.sub.renewing = true;
    a.sub.state = "active";
    a.sub.checkout = "renewing";
    a.sub.paidThrough = when(Clock::now() + std::chrono::hours(24 * 30));
  }
}

void AccountDouble::payAll() {
  std::lock_guard g(mu_);
  // Settling a paid subscription again would move its paid-through date, so paid checkouts are
  // skipped.
  for (auto& [id, c] : checkouts_)
    if (!c.paid) settle(c);
}

void AccountDouble::payAfterPolls(int n) {
  std::lock_guard g(mu_);
  payAfter_ = n;
}

// Needs mu_ held. With payAfterPolls(2), the account's first request for its games or subscription
// counts one and the second settles the checkout. Callers poll before building their reply, so
// that second reply already shows the purchase.
void AccountDouble::poll(const std::string& email) {
  for (auto& [id, c] : checkouts_) {
    if (c.paid || c.email != email || payAfter_ <= 0) continue;
    if (++c.polls >= payAfter_) settle(c);
  }
}

// Listed in order of their random ids, not of creation, and with the paid ones included.
std::vector<std::string> AccountDouble::checkoutAddresses() const {
  std::lock_guard g(mu_);
  std::vector<std::string> out;
  for (const auto& [id, c] : checkouts_) out.push_back(checkoutBase_ + "/checkout/" + id);
  return out;
}

// Keeps the part from /checkout/ on and puts the double's own host and port before it; an address
// without that part gives an empty string.
std::string AccountDouble::pageFor(const std::string& checkoutAddress) const {
  auto at = checkoutAddress.find("/checkout/");
  return at == std::string::npos ? "" : url(checkoutAddress.substr(at));
}

void AccountDouble::release(std::uint64_t r) {
  std::lock_guard g(mu_);
  release_ = r;
}

void AccountDouble::grantLength(std::chrono::seconds length) {
  std::lock_guard g(mu_);
  grantLength_ = length;
}

void AccountDouble::revokeGrants() {
  std::lock_guard g(mu_);
  grants_.clear();
}

// A grant holds for one game, until its end, and only with the session token that obtained it. The
// session itself isn't looked up, so endSessions() leaves grants valid.
bool AccountDouble::grantValid(const std::string& grant, const std::string& authorization, const std::string& game) const {
  std::lock_guard g(mu_);
  auto it = grants_.find(grant);
  if (it == grants_.end() || it->second.game != game || Clock::now() >= it->second.end) return false;
  return authorization == "Bearer " + it->second.token;
}

// Counted from the recorded calls whatever their answer was, so forget() brings it back to zero.
int AccountDouble::grantsIssued() const {
  std::lock_guard g(mu_);
  int n = 0;
  for (const auto& c : calls_)
    if (c.path.ends_with("/grant")) ++n;
  return n;
}

std::vector<std::string> AccountDouble::handoffCodes() const {
  std::lock_guard g(mu_);
  return handoffs_;
}

std::set<std::string> AccountDouble::tokensIssued() const {
  std::lock_guard g(mu_);
  return issued_;
}

void AccountDouble::push(const std::string& path, Canned c) {
  std::lock_guard g(mu_);
  queued_[path].push_back(std::move(c));
}

void AccountDouble::always(const std::string& path, Canned c) {
  std::lock_guard g(mu_);
  always_[path] = std::move(c);
}

// Drops both the queue and the fixed answer, so route() answers the path again.
void AccountDouble::clear(const std::string& path) {
  std::lock_guard g(mu_);
  queued_.erase(path);
  always_.erase(path);
}

std::vector<HubCall> AccountDouble::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

// Takes no lock, since calls() does and hands back a copy. The path must match exactly.
std::vector<HubCall> AccountDouble::callsFor(const std::string& path) const {
  std::vector<HubCall> out;
  for (auto& c : calls())
    if (c.path == path) out.push_back(c);
  return out;
}

// Clears the recorded calls only; usage events, handoff codes and issued tokens remain.
void AccountDouble::forget() {
  std::lock_guard g(mu_);
  calls_.clear();
}

// Needs mu_ held. "Bearer " is seven characters. A session counts as ended from the very instant
// of its end.
std::optional<std::string> AccountDouble::sessionEmail(const HubCall& call) const {
  std::string auth = call.header("authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  auto s = sessions_.find(auth.substr(7));
  if (s == sessions_.end() || Clock::now() >= s->second.end) return std::nullopt;
  return s->second.email;
}

std::vector<std::string> AccountDouble::usageEvents() const {
  std::lock_guard g(mu_);
  return usageEvents_;
}

// Holds mu_ throughout, so each request sees and changes the state as one step. Sign-in, checkout
// pages, the pay switch and launcher events come first because they work without a session;
// everything below the sessionEmail() check needs one.
AccountDouble::Answer AccountDouble::route(const HubCall& call) {
  std::lock_guard g(mu_);
  auto json = [](Json j) { return Answer{200, j.dump(), {}}; };
  auto refuse = [](int status, const std::string& code, const std::string& message) {
    return Answer{status, errorBody(code, message), {}};
  };
  const std::string& p = call.path;

  if (call.method == "POST" && p == "/auth/launcher/login") {
    Json b = parseBody(call.body);
    std::string email = text(b, "email"), password = text(b, "password");
    if (email.find('@') == std::string::npos) return refuse(400, "invalid_email", "That doesn't look like an email address.");
    auto a = accounts_.find(email);
    // An unknown address and a wrong password get the same answer, and a suspension is told only
    // to someone with the right password.
    if (a == accounts_.end() || a->second.password != password)
      return refuse(401, "invalid_credentials", "That email and password don't match an account.");
    if (a->second.disabled) return refuse(403, "account_disabled", "This account is suspended. Write to support to know why.");
    std::string token = "ses_" + randomText(43);
    auto end = Clock::now() + sessionLength_;
    sessions_[token] = Session{email, end};
    issued_.insert(token);
    return json({{"session", {{"token", token}, {"expires_at", when(end)}}}, {"email_verified", a->second.verified}});
  }
  // A checkout's page: a button that pays (a form sent back to the page's
  // own address, so it works behind any front the page is served through),
  // one that opens the terms in a popup, and a link that takes the frame to
  // a bank's page elsewhere.
  if ((call.method == "GET" || call.method == "POST") && p.starts_with("/checkout/")) {
    auto c = checkouts_.find(p.substr(10));
    if (c == checkouts_.end()) return refuse(404, "not_found", "No such checkout.");
    // A GET of an unpaid checkout only shows the form; the POST from its button is what pays. Once
    // paid, either method shows the thanks and settles nothing more.
    if (call.method == "GET" && !c->second.paid)
      return Answer{200,
                    "<!doctype html><meta charset=utf-8><title>Checkout</title>"
                    "<body style=\"font:16px "
                    "sans-serif;margin:0;padding:24px;background:#fff;color:#222;min-height:100vh;box-sizing:border-box\"><h1>Checkout</h1>"
                    "<form method=post><button id=pay type=submit>Pay</button></form>"
                    "<p><button id=terms type=button onclick=\"window.open('/terms/sale')\">Terms of sale</button> "
                    "<a id=bank href=\"https://bank.example/3ds\">Confirm with your bank</a></p>",
                    {}};
    if (!c->second.paid) settle(c->second);
    return Answer{200, "<!doctype html><meta charset=utf-8><title>Paid</title><p id=paid>Thank you: paid.</p>", {}};
  }
  if (call.method == "POST" && p == "/_double/pay") {
    // Repeats the loop of payAll() because that method would lock mu_ a second time.
    for (auto& [id, c] : checkouts_)
      if (!c.paid) settle(c);
    return json({{"paid", true}});
  }

  if (call.method == "POST" && p == "/v1/launcher-events") {
    // Signed in, events of any kind under the run id; anonymous, crashes
    // only under the install id; never both ids.
    Json b = parseBody(call.body);
    bool signedIn = !call.header("authorization").empty();
    // A header with a dead session is refused, not treated as anonymous.
    if (signedIn && !sessionEmail(call)) return refuse(401, "unauthorized", "Your sign-in has ended.");
    // Equal contains() results mean both ids or neither, which is refused. After that exactly one
    // is present, and it must be run when signed in and install when not.
    if (!b.is_object() || !b.contains("events") || !b["events"].is_array() || b.contains("install") == b.contains("run") ||
        b.contains("run") != signedIn)
      return refuse(400, "invalid_events", "The events are not in the expected form.");
    // Every event is checked before the first is stored, so a batch is accepted whole or not at
    // all.
    for (const auto& e : b["events"])
      if (!e.is_object() || !e.contains("event") || !e.contains("age_s") || (!signedIn && e["event"] != "crash"))
        return refuse(400, "invalid_events", "The events are not in the expected form.");
    for (const auto& e : b["events"]) usageEvents_.push_back(e.dump());
    return Answer{202, "{}", {}};
  }

  auto email = sessionEmail(call);
  if (!email) return refuse(401, "unauthorized", "Your sign-in has ended.");
  // The reference outlasts poll(), which may change this account, because map entries don't move.
  Account& acc = accounts_[*email];

  // 200 says the address is confirmed already, 202 that a mail would go out; the account doesn't
  // change.
  if (call.method == "POST" && p == "/auth/verify-email/resend") return Answer{acc.verified ? 200 : 202, "{}", {}};
  if (call.method == "GET" && p == "/v1/account") return json({{"email", *email}, {"email_verified", acc.verified}});
  if (call.method == "POST" && p == "/auth/launcher/handoff") {
    std::string game = text(parseBody(call.body), "game");
    if (game.empty()) return refuse(400, "bad_request", "Which game?");
    std::string code = std::string(HANDOFF_PREFIX) + "_" + randomText(43);
    handoffs_.push_back(code);
    return json({{"code", code}, {"game", game}});
  }
  if (call.method == "GET" && p == "/v1/games") {
    poll(*email);
    Json list = Json::array();
    for (const auto& [id, access] : games_) {
      bool owned = access == "free" || acc.owned.count(id);
      list.push_back({{"id", id}, {"access", access}, {"owned", owned}, {"playable", owned}});
    }
    return json({{"games", list}});
  }
  if (call.method == "GET" && p == "/v1/subscription") {
    poll(*email);
    const auto& s = acc.sub;
    Json j{{"subscribed", s.subscribed}, {"state", s.state}, {"renewing", s.renewing}, {"checkout", s.checkout}};
    // Absent dates are sent as null, so both keys are present in every reply.
    j["paid_through"] = s.paidThrough ? Json(*s.paidThrough) : Json(nullptr);
    j["gift_until"] = s.giftUntil ? Json(*s.giftUntil) : Json(nullptr);
    return json(j);
  }
  if (call.method == "POST" && p == "/v1/subscription/checkout") {
    Json b = parseBody(call.body);
    if (text(b, "terms_version") != "79a46983ec70740d") return refuse(409, "terms_changed", "Our Terms of Service have changed.");
    // Only a JSON true will do: 1 or "true" is refused.
    if (!b.is_object() || !b.contains("reset_acknowledged") || b["reset_acknowledged"] != true)
      return refuse(400, "reset_not_acknowledged", "Read the notes first.");
    if (acc.sub.renewing || acc.sub.checkout == "renewing") return refuse(409, "subscription_renewing", "You're subscribed already.");
    if (acc.sub.checkout == "paid_ahead") return refuse(409, "subscription_paid_ahead", "Your time is paid ahead.");
    std::string id = "sub_" + randomText(16);
    // The empty game tells settle() that this checkout pays for the subscription.
    checkouts_[id] = Checkout{*email, "", false, 0};
    return json({{"checkout_url", checkoutBase_ + "/checkout/" + id}});
  }
  if (p.starts_with("/v1/games/") && call.method == "POST") {
    // "/v1/games/" is ten characters, so "/v1/games/chess/grant" gives the game "chess" and the
    // action "grant". Without a second slash the action is empty and the request ends in the last
    // 404.
    std::string rest = p.substr(10);
    auto slash = rest.find('/');
    std::string game = rest.substr(0, slash), what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    auto known = games_.find(game);
    if (known == games_.end()) return refuse(404, "game_not_found", "There's no such game.");
    bool owned = known->second == "free" || acc.owned.count(game);
    if (what == "checkout") {
      if (owned) return refuse(409, "game_owned", "You own this game already.");
      std::string id = "gam_" + randomText(16);
      checkouts_[id] = Checkout{*email, game, false, 0};
      return json({{"checkout_url", checkoutBase_ + "/checkout/" + id}});
    }
    if (what == "grant") {
      if (!owned) return refuse(403, "game_not_owned", "This account doesn't own the game.");
      std::string grant = std::string(GRANT_PREFIX) + "_" + randomText(43);
      auto end = Clock::now() + grantLength_;
      // sessionEmail() has accepted this header, so it begins with "Bearer " and the rest is the
      // token that grantValid() compares later.
      grants_[grant] = GrantRecord{call.header("authorization").substr(7), game, end};
      return json({{"game", game}, {"release", release_}, {"grant", grant}, {"expires_at", when(end)}});
    }
  }
  return refuse(404, "not_found", "There's nothing here.");
}

}  // namespace tessaron::testing
