#include "common/language.h"

#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/language_system.h"

namespace tessaron {

namespace {

std::mutex mu;
std::string current = "en";
bool bound = false;
std::optional<std::string> languageAsFound;
#ifdef _WIN32
std::optional<std::string> lcAllAsFound;
#endif

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// Binds the catalogues once. The messages' locale is a UTF-8 one that is not
// "C", so that gettext follows LANGUAGE (it ignores LANGUAGE under "C"), and
// the catalogues' text comes out as UTF-8 whatever the terminal's locale.
void bindOnce() {
  if (bound) return;
  bound = true;
  languageAsFound = env("LANGUAGE");
#ifdef _WIN32
  lcAllAsFound = env("LC_ALL");
#else
  if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) std::setlocale(LC_MESSAGES, "C.utf8");
#endif
  std::string folder = catalogueFolder();
  if (!folder.empty()) bindtextdomain(kTextDomain, folder.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace

const std::vector<std::string>& supportedLanguages() {
#ifdef TESSARON_PSEUDO_LANGUAGE
  static const std::vector<std::string> all{"en", "de", "pl", "ar", "qps-ploc"};
#else
  static const std::vector<std::string> all{"en", "de", "pl", "ar"};
#endif
  return all;
}

std::string supportedLanguage(std::string_view tagOrLocale) {
  std::string s = lower(tagOrLocale);
  for (const std::string& tag : supportedLanguages())
    if (s == tag) return tag;
  // "de_AT.UTF-8@euro", "de-CH": the language is what comes before the region.
  std::size_t end = s.find_first_of("_-.@");
  std::string lang = s.substr(0, end);
  if (lang == "qps") return {};
  for (const std::string& tag : supportedLanguages())
    if (lang == tag) return tag;
  return {};
}

std::string languageFromEnvironment(const std::function<std::optional<std::string>(const char*)>& getenv) {
  // The locale of messages, as the C library works it out.
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = getenv(name); v && !v->empty()) {
      locale = *v;
      break;
    }
  }
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return "en";
  if (auto list = getenv("LANGUAGE"); list && !list->empty() && !locale.empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string tag = supportedLanguage(rest.substr(0, colon));
      if (!tag.empty()) return tag;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string tag = supportedLanguage(locale);
  return tag.empty() ? "en" : tag;
}

std::string chooseLanguage(std::string_view flag, std::string_view setting) {
  for (std::string_view asked : {flag, setting}) {
    std::string tag = supportedLanguage(asked);
    if (!tag.empty()) return tag;
  }
  return systemLanguage();
}

void useLanguage(std::string_view tag) {
  std::string chosen = supportedLanguage(tag);
  if (chosen.empty()) chosen = "en";
  std::lock_guard g(mu);
  bindOnce();
  // The first call, made before any thread starts, adds the variables; later
  // ones only replace their values, which the C library does in place.
  setEnv("LANGUAGE", chosen);
#ifdef _WIN32
  // Windows' gettext reads the locale from the environment too.
  setEnv("LC_ALL", chosen);
#endif
  // Setting the same text domain again tells gettext to forget what it found
  // under the language before.
  textdomain(textdomain(nullptr));
  current = chosen;
}

std::string currentLanguage() {
  std::lock_guard g(mu);
  return current;
}

bool rightToLeft(std::string_view tag) { return supportedLanguage(tag) == "ar"; }

std::vector<std::pair<std::string, std::optional<std::string>>> languageVariablesAsFound() {
  std::lock_guard g(mu);
  if (!bound) return {};
  std::vector<std::pair<std::string, std::optional<std::string>>> out{{"LANGUAGE", languageAsFound}};
#ifdef _WIN32
  out.emplace_back("LC_ALL", lcAllAsFound);
#endif
  return out;
}

std::vector<std::string> withLanguageAsFound(std::vector<std::string> env) {
  for (const auto& [name, value] : languageVariablesAsFound()) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

}  // namespace tessaron
