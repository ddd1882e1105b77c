// Error values: failures are values with a chain, never exceptions across our code.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/words.h"

namespace tessaron {

// An immutable error: its text, the errors it wraps, optional plain words for a
// player (a `said` node) and an optional typed payload. Copies share the node,
// so a sentinel keeps its identity wherever it travels.
class Error {
 public:
  // A leaf error with this text.
  static Error make(std::string text);
  // An error with its own full text that wraps others: it matches what they match.
  static Error wrap(std::string text, std::vector<Error> inner);
  static Error wrap(std::string text, Error inner) { return wrap(std::move(text), std::vector<Error>{std::move(inner)}); }
  // Plain words for a player around an error; the text stays the inner error's.
  static Error said(Words words, Error inner);
  // An error that carries a typed value, found again with `as<T>`.
  template <class T>
  static Error withPayload(std::string text, T payload, std::vector<Error> inner = {}) {
    return Error(std::make_shared<const Node>(Node{std::move(text), std::move(inner), {}, false, std::any(std::move(payload))}));
  }

  const std::string& text() const { return node_->text; }
  const std::vector<Error>& wrapped() const { return node_->wrapped; }
  // This node's own words, when it is a `said` node.
  const Words* words() const { return node_->hasWords ? &node_->words : nullptr; }
  const std::any& payload() const { return node_->payload; }
  bool same(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> wrapped;
    Words words;
    bool hasWords = false;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> failure(Error e) { return std::unexpected<Error>(std::move(e)); }

// True when `target` is `err` itself or anywhere in the chain it wraps.
bool is(const Error& err, const Error& target);

// The first payload of type T found in the chain (depth first, outermost first).
template <class T>
const T* as(const Error& err) {
  if (const T* p = std::any_cast<T>(&err.payload())) return p;
  for (const Error& w : err.wrapped())
    if (const T* p = as<T>(w)) return p;
  return nullptr;
}

// The outermost plain words in the chain, if any.
const Words* outerWords(const Error& err);

// The recurring wrapping forms: "%w (%s)", "%w: %v" and "%w; run `repair`".
Error withDetail(const Error& err, std::string_view detail);
Error withCause(const Error& err, std::string_view cause);
Error withRepairHint(const Error& err);

}  // namespace tessaron
