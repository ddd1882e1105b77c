/*
 * Turns a sentence and its values into text, in English or through gettext. english, shown and
 * terminal all go through render, which picks the pattern, and fill, which puts in the values;
 * words nested as a value are rendered in the same language as the sentence around them.
 */
#include "common/words.h"

#include <fmt/args.h>
#include <libintl.h>

#include <atomic>

#include "common/language_system.h"

namespace tessaron {

namespace {

std::atomic<bool> toLog{false};

std::string fill(std::string_view pattern, const std::vector<WordArg>& args, bool translate) {
  // Without values the text is not parsed as a format, so braces in a server's message stay as
  // they are.
  if (args.empty()) return std::string(pattern);
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const WordArg& a : args) {
    std::string value = a.words ? (translate ? a.words->shown() : a.words->english()) : a.value;
    if (a.name)
      store.push_back(fmt::arg(a.name, std::move(value)));
    else
      store.push_back(std::move(value));
  }
  return fmt::vformat(pattern, store);
}

}  // namespace

std::string Words::render(bool translate) const {
  // gettext answers an empty message with the catalogue's header, not with empty text.
  if (singular_.empty()) return {};
  const char* english = plural_set_ && count_ != 1 ? plural_.c_str() : singular_.c_str();
  const char* pattern = english;
  if (translate) {
    // gettext takes an unsigned count, so -3 picks the plural form for 3.
    unsigned long n = count_ < 0 ? static_cast<unsigned long>(-count_) : static_cast<unsigned long>(count_);
    pattern = plural_set_ ? dngettext(kTextDomain, singular_.c_str(), plural_.c_str(), n) : dgettext(kTextDomain, singular_.c_str());
  }
  // A translation whose placeholders don't match falls back to the English
  // sentence rather than losing the words.
  try {
    return fill(pattern, args_, translate);
  } catch (const fmt::format_error&) {
  }
  try {
    return fill(english, args_, translate);
  } catch (const fmt::format_error&) {
    return english;
  }
}

std::string Words::english() const { return render(false); }
std::string Words::shown() const { return render(true); }
std::string Words::terminal() const { return render(!outputsInEnglish()); }

Words decimal(const std::string& english) {
  // "1.5" becomes whole "1" and fraction "5"; "12" has no dot and is kept as it is.
  auto dot = english.find('.');
  if (dot == std::string::npos) return Words(english);
  // TRANSLATORS: a number's whole part and its tenths, as "1.5" is written.
  return say("{whole}.{fraction}", arg("whole", english.substr(0, dot)), arg("fraction", english.substr(dot + 1)));
}

void outputsGoToLog(bool log) { toLog = log; }
bool outputsInEnglish() { return toLog; }

}  // namespace tessaron
