// Signing in, with the service's refusals and the three tries through the
// prompt.
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "common/json.h"
#include "common/text.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

constexpr const char* kNoMatch = N_("That email and password don't match an account. Check them and try again.");

struct SignInAnswer {
  struct Session {
    std::string token;
    std::string expires_at;
    template <class F>
    void fields(F&& f) {
      f("token", token);
      f("expires_at", expires_at);
    }
  };
  Session session;
  bool email_verified = false;
  template <class F>
  void fields(F&& f) {
    f("session", session);
    f("email_verified", email_verified);
  }
};

// A buffer that is overwritten with zeros when it goes, whatever the way out.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

// clear() alone sets the length to zero and leaves the characters in memory, so they are
// overwritten first. OPENSSL_cleanse is used because a compiler may drop a plain memset whose
// result isn't read.
void Credentials::wipe() {
  if (!Password.empty()) OPENSSL_cleanse(Password.data(), Password.size());
  Password.clear();
}

Words waitWords(std::int64_t seconds) {
  if (seconds <= 0) return say("Too many sign-in tries. Wait a little, then try again.");
  std::int64_t minutes = (seconds + 59) / 60;
  if (minutes <= 1) return say("Too many sign-in tries. Wait a minute, then try again.");
  if (minutes < 120)
    return sayN("Too many sign-in tries. Wait {n} minute, then try again.", "Too many sign-in tries. Wait {n} minutes, then try again.",
                minutes);
  return sayN("Too many sign-in tries. Wait {n} hour, then try again.", "Too many sign-in tries. Wait {n} hours, then try again.",
              (minutes + 59) / 60);
}

Error signInRefusal(const HubAnswer& a) {
  std::string code = hubCode(a.body);
  if (code == "invalid_credentials") return Error::said(Words(kNoMatch), ErrWrongPassword);
  if (code == "invalid_email") return Error::said("That doesn't look like an email address. Check it and try again.", ErrWrongPassword);
  if (a.status == 429 || code == "too_many_attempts") return Error::said(waitWords(retryAfter(a)), ErrTooManyTries);
  if (code == "account_disabled") return Error::said(hubSaid(a.body, "This account is suspended. Contact support."), ErrSuspended);
  std::string text = "the sign-in was refused: " + hubMessage(a.status, a.body);
  if (code == "busy" || a.status >= 500) return saidOver(say("The server is busy. Try again in a moment."), text);
  return saidOver(sayf("The sign-in didn't work. {}", hubSaid(a.body, "Try again.")), text);
}

Result<SignedIn> Account::SignIn(const Scope& scope, std::string_view emailIn, std::string_view password) const {
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::string_view email = trimSpace(emailIn);
  if (email.empty() || password.empty()) return failure(ErrNoCredentials);
  if (email.size() > 254 || password.size() > 1024) return failure(Error::said(Words(kNoMatch), ErrWrongPassword));

  WipedText body;
  body.text.reserve(32 + 6 * (email.size() + password.size()));
  body.text = "{\"email\":";
  appendJSONString(body.text, email);
  body.text += ",\"password\":";
  appendJSONString(body.text, password);
  body.text += "}";
  auto sent = send(scope, "POST", "/auth/launcher/login", "", body.text);
  OPENSSL_cleanse(body.text.data(), body.text.size());
  if (!sent) return failure(sent.error());
  if (sent->status != 200) return failure(signInRefusal(*sent));

  SignInAnswer a;
  auto end = json::read(sent->body, a) ? parseRFC3339(a.session.expires_at) : std::nullopt;
  // The token goes into every later request's header, so it is kept only
  // when it can go there as it is, and only when the kept record can be
  // read back; a sign-in that has already ended is none.
  if (!headerToken(a.session.token) || !end || !keptRecordFits(a.session.token, *end))
    return failure(unreadable("the account service's answer to the sign-in is not one this launcher reads"));
  if (!(sysNow() < *end)) return failure(unreadable("the account service's sign-in had already ended when it was given"));
  if (auto k = keep(a.session.token, *end); !k)
    return failure(
        Error::said("The launcher couldn't save your sign-in.", Error::wrap("the sign-in can't be kept: " + k.error().text(), k.error())));
  logf("Signed in.");
  return SignedIn{a.email_verified};
}

Result<std::string> Account::askSignIn(const Scope& scope) const {
  if (!Ask) return failure(ErrNotSignedIn);
  // A password is asked for only when there is a safe place to send it.
  if (auto hub = checkedAddress(Hub); !hub) return failure(hub.error());
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto creds = Ask(scope);
    if (!creds) return failure(creds.error());
    auto signedIn = SignIn(scope, creds->Email, creds->Password);
    creds->wipe();
    if (signedIn) {
      if (!signedIn->EmailVerified)
        logf("Your email address isn't confirmed yet. Open the email we sent you and follow its link, then you can play.");
      std::string token = keptToken();
      if (token.empty()) return failure(ErrNotSignedIn);
      return token;
    }
    if (!is(signedIn.error(), ErrWrongPassword) && !is(signedIn.error(), ErrNoCredentials)) return failure(signedIn.error());
    logf(WordsOr(signedIn.error(), words::SomethingWrong).terminal());
    last = signedIn.error();
  }
  return failure(*last);
}

Result<std::string> Account::Token(const Scope& scope) const {
  if (std::string t = keptToken(); !t.empty()) return t;
  return askSignIn(scope);
}

// The old record goes first; otherwise Token would hand out the refused token again until its end.
Result<std::string> Account::signInAgain(const Scope& scope) const {
  if (auto r = Forget(); !r) return failure(r.error());
  return askSignIn(scope);
}

}  // namespace tessaron::launcher
