/*
 * Builds the launcher's named errors and picks the words a player reads for them. The helpers in
 * detail put player words, when given, around the technical error, so WordsOr meets those words
 * first while Classify still recognises what lies beneath. hubSaid lets the account service's own
 * message through only when it is fit to show.
 */
#include "launcher/errors/errors.h"

#include "common/json.h"
#include "common/text.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/errors/hub_error.h"

namespace tessaron::launcher {

namespace detail {

// Wrapping ErrRefused is what makes Classify answer "refused" for an error built here; plain
// leaves it out.
Error refusal(std::string_view sentence, std::string_view playerWords) {
  Error inner = Error::wrap("refused: " + std::string(sentence), ErrRefused);
  if (playerWords.empty()) return inner;
  return Error::said(std::string(playerWords), inner);
}

Error plain(std::string_view text, std::string_view playerWords) {
  Error e = Error::make(std::string(text));
  if (playerWords.empty()) return e;
  return Error::said(std::string(playerWords), e);
}

}  // namespace detail

Words WordsOr(const Error& err, std::string_view fallback) {
  // Words the error already carries win over its kind. Without them a status of 503 gives
  // ServerTrouble and 404 gives ServerMissing, while a cancelled error that carries no status ends
  // at the fallback.
  if (const Words* w = outerWords(err)) return *w;
  ErrorKind kind = Classify(err);
  if (kind == "refused") return Words(words::ReleaseChecks);
  if (kind == "offline") return Words(words::Offline);
  if (const auto* s = as<httpStatusError>(err)) {
    if (s->Status >= 500 || s->Status == 429 || s->Status == 408) return Words(words::ServerTrouble);
    return Words(words::ServerMissing);
  }
  return Words(fallback);
}

Words hubSaid(std::string_view body, std::string_view fallback) {
  HubErrorBody e;
  if (!json::read(body, e)) return Words(fallback);
  // The words go to a player's screen or terminal: nothing that could steer it.
  if (e.error.code == "not_found" || e.error.message.empty() || e.error.message.size() > 300 || !displayText(e.error.message, 300))
    return Words(fallback);
  // The service's own words, as it wrote them.
  return Words(std::string(e.error.message));
}

ErrorKind Classify(const Error& err) {
  if (is(err, ErrRefused)) return "refused";
  if (is(err, ErrUnreachable)) return "offline";
  if (is(err, ErrCancelled)) return "cancelled";
  return "failed";
}

}  // namespace tessaron::launcher
