// An Account pointed at the account service double, with its lines collected.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "launcher/account/account.h"
#include "launcher/errors/errors.h"
#include "support/account_double.h"
#include "support/temp_dir.h"

namespace tessaron::testing {

inline const std::string kEmail = "ada@example.com";
inline const std::string kPassword = "correct horse battery";

class AccountTest : public ::testing::Test {
 protected:
  // The double and the folder are declared before the account, so they are destroyed after it and
  // its addresses and paths hold for as long as it lives.
  AccountDouble hub;
  TempDir dir;
  launcher::Account account;
  Scope scope;

  AccountTest() {
    hub.addAccount(kEmail, kPassword);
    hub.addGame("morvale", "free");
    hub.addGame("sky_isles", "paid");
    account.Hub = hub.url();
    account.SignInPage = hub.url("/morvale/signin/");
    account.Root = dir / "data";
    account.Poll = std::chrono::milliseconds(20);
    account.TimeLimit = std::chrono::seconds(2);
    // The lock lets the account log from one thread while the test reads the lines on another.
    account.Logf = [this](const std::string& l) {
      std::lock_guard g(mu_);
      lines_.push_back(l);
    };
  }

  // The copy is made under the lock, so a test can walk through it while further lines are added.
  std::vector<std::string> lines() {
    std::lock_guard g(mu_);
    return lines_;
  }
  std::string keptFile() const { return readText(dir / "data/account.json"); }
  // Signs in through the double's own door and keeps the token as a sign-in would.
  std::string signedIn() {
    std::string token = hub.openSession(kEmail);
    // The system clock may tick finer than SysTime, and a conversion that loses precision has to
    // be asked for, hence the cast.
    auto r = account.keep(token, std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now() + std::chrono::hours(1)));
    // An ASSERT can't stand here: it returns without a value, and this function returns the token.
    EXPECT_TRUE(r) << r.error().text();
    return token;
  }
  // An Ask that answers these credentials in turn, counting its calls.
  void answers(std::vector<launcher::Credentials> creds) {
    auto list = std::make_shared<std::vector<launcher::Credentials>>(std::move(creds));
    // Each call starts a new counter, so counts from earlier answers don't carry over. The list
    // and the counter are shared pointers because a std::function may be copied, and its copies
    // must move through one list.
    asked = std::make_shared<int>(0);
    account.Ask = [list, n = asked](const Scope&) -> Result<launcher::Credentials> {
      // Past the end the count stays put: with two credentials a third call is cancelled and
      // *asked remains 2.
      if (static_cast<std::size_t>(*n) >= list->size()) return failure(ErrCancelled);
      return (*list)[static_cast<std::size_t>((*n)++)];
    };
  }
  std::shared_ptr<int> asked = std::make_shared<int>(0);

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::string wordsOf(const Error& e) { return launcher::WordsOr(e, "<none>").english(); }

}  // namespace tessaron::testing
