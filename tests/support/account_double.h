// A stand-in for the account service over real HTTP on 127.0.0.1: accounts
// with passwords and email confirmation, sessions that end, owned games,
// checkouts paid when their page is opened, download grants, the
// subscription, and switches for every refusal and malformed answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace tessaron::testing {

// A canned answer that replaces the double's own for one request (or all).
struct Canned {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering
  std::size_t declaredLength = 0;      // larger than the body: the answer is cut short

  static Canned error(int status, const std::string& code, const std::string& message = "");
};

struct HubCall {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct SubscriptionState {
  bool subscribed = false;
  bool renewing = false;
  std::string state = "none";
  std::string checkout = "open";
  std::optional<std::string> paidThrough, giftUntil;
};

class AccountDouble {
 public:
  AccountDouble();
  ~AccountDouble();
  AccountDouble(const AccountDouble&) = delete;
  AccountDouble& operator=(const AccountDouble&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;

  // Accounts and games.
  void addAccount(const std::string& email, const std::string& password, bool verified = true);
  void setVerified(const std::string& email, bool verified);
  void disable(const std::string& email);
  void addGame(const std::string& id, const std::string& access);
  void own(const std::string& email, const std::string& game);
  bool owns(const std::string& email, const std::string& game) const;
  void setSubscription(const std::string& email, SubscriptionState s);
  SubscriptionState subscriptionOf(const std::string& email) const;

  // Sessions: a token as the sign-in gives it (for fixtures), its length,
  // and the end of every session at once.
  std::string openSession(const std::string& email, std::chrono::seconds length = std::chrono::hours(1));
  void sessionLength(std::chrono::seconds length);
  void endSessions();

  // Checkouts: their addresses begin with this base; opening /checkout/ID
  // on the double (or `payAll`) pays them. `payAfterPolls(n)`: a checkout
  // pays itself once the state has been asked n times after it opened.
  void checkoutBase(const std::string& base);
  void payAll();
  void payAfterPolls(int n);
  std::vector<std::string> checkoutAddresses() const;
  // The double's own address of a checkout page the launcher was given.
  std::string pageFor(const std::string& checkoutAddress) const;

  // Grants.
  void release(std::uint64_t r);
  void grantLength(std::chrono::seconds length);
  void revokeGrants();
  bool grantValid(const std::string& grant, const std::string& authorization, const std::string& game) const;
  int grantsIssued() const;
  std::vector<std::string> handoffCodes() const;
  std::set<std::string> tokensIssued() const;

  // Serves the files of `dir` at /files/; those under `paidPrefix` only with
  // a valid grant for `paidGame` (the release host of a paid game).
  void serveFiles(const std::string& dir, const std::string& paidPrefix, const std::string& paidGame);

  // Switches: the next request for `path` (queued in order), or every one.
  void push(const std::string& path, Canned c);
  void always(const std::string& path, Canned c);
  void clear(const std::string& path);

  // The usage events accepted, each as the JSON object sent, in order.
  std::vector<std::string> usageEvents() const;

  std::vector<HubCall> calls() const;
  std::vector<HubCall> callsFor(const std::string& path) const;
  void forget();

 private:
  struct Account {
    std::string password;
    bool verified = true, disabled = false;
    std::set<std::string> owned;
    SubscriptionState sub;
  };
  struct Session {
    std::string email;
    std::chrono::system_clock::time_point end;
  };
  struct Checkout {
    std::string email, game;  // game empty: the subscription
    bool paid = false;
    int polls = 0;
  };
  struct GrantRecord {
    std::string token, game;
    std::chrono::system_clock::time_point end;
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  Answer route(const HubCall& call);
  void serveFile(const HubCall& call, httplib::Response& res);
  std::optional<std::string> sessionEmail(const HubCall& call) const;
  void settle(Checkout& c);
  void poll(const std::string& email);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> games_;  // id to access
  std::map<std::string, Session> sessions_;
  std::set<std::string> issued_;
  std::chrono::seconds sessionLength_{3600};
  std::string checkoutBase_ = "https://pay.tessaron.example";
  std::map<std::string, Checkout> checkouts_;
  int payAfter_ = 0;
  std::uint64_t release_ = 1;
  std::chrono::seconds grantLength_{600};
  std::map<std::string, GrantRecord> grants_;
  std::vector<std::string> handoffs_;
  std::map<std::string, std::deque<Canned>> queued_;
  std::map<std::string, Canned> always_;
  std::vector<HubCall> calls_;
  std::vector<std::string> usageEvents_;
  std::string filesDir_, paidPrefix_, paidGame_;
};

}  // namespace tessaron::testing
