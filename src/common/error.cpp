/*
 * Builds error nodes and walks their chains. Each node is constant once made, so adding text means
 * wrapping the old error in a new node, which keeps the old one findable by `is`.
 */
#include "common/error.h"

namespace tessaron {

Error Error::make(std::string text) { return Error(std::make_shared<const Node>(Node{std::move(text), {}, {}, false, {}})); }

Error Error::wrap(std::string text, std::vector<Error> inner) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(inner), {}, false, {}}));
}

Error Error::said(Words words, Error inner) {
  // Copied first, because `inner` is moved into the new node below.
  std::string text = inner.text();
  return Error(std::make_shared<const Node>(Node{std::move(text), {std::move(inner)}, std::move(words), true, {}}));
}

bool is(const Error& err, const Error& target) {
  // Compares nodes, not texts: two separately made errors with equal text don't match.
  if (err.same(target)) return true;
  for (const Error& w : err.wrapped())
    if (is(w, target)) return true;
  return false;
}

const Words* outerWords(const Error& err) {
  if (const Words* w = err.words()) return w;
  for (const Error& inner : err.wrapped())
    if (const Words* w = outerWords(inner)) return w;
  return nullptr;
}

// "no space" with detail "disk C" reads "no space (disk C)".
Error withDetail(const Error& err, std::string_view detail) {
  std::string text = err.text();
  text += " (";
  text += detail;
  text += ')';
  return Error::wrap(std::move(text), err);
}

Error withCause(const Error& err, std::string_view cause) {
  std::string text = err.text();
  text += ": ";
  text += cause;
  return Error::wrap(std::move(text), err);
}

Error withRepairHint(const Error& err) { return Error::wrap(err.text() + "; run `repair`", err); }

}  // namespace tessaron
