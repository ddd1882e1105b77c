// What the launcher says to a player, kept as its English source sentence and
// the values that go into it, so the same words are shown in the player's
// language and written to the log in English.
//
// A sentence is one whole translatable unit whose values are named
// placeholders ("{game} is not installed."), never glued from pieces; a
// sentence with a count has a plural form, chosen by the language's rules.
// xgettext finds them by the names `say`, `sayN`, `tr`, `trN` and `N_`.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

class Words;

// One named value of a sentence (nameless: filled in order), already written
// out, or words of its own written in the sentence's language.
struct WordArg {
  const char* name;
  std::string value;
  std::shared_ptr<const Words> words;
};
template <class T>
WordArg arg(const char* name, const T& value) {
  if constexpr (std::is_same_v<T, Words>)
    return {name, {}, std::make_shared<const Words>(value)};
  else if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return {name, std::string(std::string_view(value)), nullptr};
  else
    return {name, fmt::format("{}", value), nullptr};
}

class Words {
 public:
  Words() = default;
  // A sentence without values (a translated sentence when it is a catalogue's
  // source sentence, else shown as it is: words from a server, say).
  Words(std::string sentence) : singular_(std::move(sentence)) {}
  Words(const char* sentence) : singular_(sentence) {}
  Words(std::string_view sentence) : singular_(sentence) {}

  Words(const char* sentence, std::vector<WordArg> args) : singular_(sentence), args_(std::move(args)) {}
  Words(const char* singular, const char* plural, std::int64_t count, std::vector<WordArg> args)
      : singular_(singular), plural_(plural), count_(count), plural_set_(true), args_(std::move(args)) {}

  // The sentence in English, as the log keeps it.
  std::string english() const;
  // The sentence in the language `useLanguage` chose last.
  std::string shown() const;
  // For the launcher's own outputs: English when they go to the log, the
  // player's language on a terminal.
  std::string terminal() const;

  bool empty() const { return singular_.empty(); }
  // Words compare with a text by their English sentence.
  friend bool operator==(const Words& w, std::string_view english) { return w.english() == english; }
  // The English source sentence with its placeholders.
  const std::string& source() const { return singular_; }

 private:
  std::string render(bool translate) const;
  std::string singular_, plural_;
  std::int64_t count_ = 0;
  bool plural_set_ = false;
  std::vector<WordArg> args_;
};

// A sentence with named values: say("{game} is not installed.", arg("game", g)).
template <class... A>
Words say(const char* sentence, A&&... args) {
  return Words(sentence, std::vector<WordArg>{std::forward<A>(args)...});
}
// A sentence whose {} are filled in order (a translation may number them:
// "{1} … {0}"): sayf("Installing {} {}.", name, version).
template <class... A>
Words sayf(const char* sentence, const A&... args) {
  return Words(sentence, std::vector<WordArg>{arg(nullptr, args)...});
}
// A sentence about a count, which fills {n}: sayN("{n} file", "{n} files", k).
template <class... A>
Words sayN(const char* singular, const char* plural, std::int64_t n, A&&... args) {
  return Words(singular, plural, n, std::vector<WordArg>{arg("n", n), std::forward<A>(args)...});
}
// The same, written out in the player's language at once.
template <class... A>
std::string tr(const char* sentence, A&&... args) {
  return say(sentence, std::forward<A>(args)...).shown();
}
template <class... A>
std::string trN(const char* singular, const char* plural, std::int64_t n, A&&... args) {
  return sayN(singular, plural, n, std::forward<A>(args)...).shown();
}
template <class... A>
std::string trf(const char* sentence, const A&... args) {
  return sayf(sentence, args...).shown();
}
// Marks a constant sentence for the catalogues; it is translated where shown.
#define N_(sentence) (sentence)

// A number with one decimal in the language's way of writing it ("1.5",
// "1,5"), from its English form.
Words decimal(const std::string& english);

// The launcher's outputs go to the log (a start from the desktop): they stay
// in English there whatever the player's language.
void outputsGoToLog(bool toLog);
bool outputsInEnglish();

}  // namespace tessaron

// Words in a technical text (an error's, the log's) are written in English.
template <>
struct fmt::formatter<tessaron::Words> : fmt::formatter<std::string> {
  auto format(const tessaron::Words& w, fmt::format_context& ctx) const { return fmt::formatter<std::string>::format(w.english(), ctx); }
};
