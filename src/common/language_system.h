// What the language code asks of the system, one file per system beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaron {

// The message catalogues' text domain (the .mo files' name).
inline constexpr const char* kTextDomain = "tessaron-launcher";

// The folder holding <lang>/LC_MESSAGES/tessaron-launcher.mo, found from the
// program's own place: "locale" beside it (the build, the tarball, Windows),
// else "../share/locale" (a system package); "" when neither is there.
std::string catalogueFolder();

// The language the Linux environment asks for, read through `getenv`.
std::string languageFromEnvironment(const std::function<std::optional<std::string>(const char*)>& getenv);

// The environment's own values (nothing: unset) of the variables
// `useLanguage` sets, for the programs the launcher starts: they get the
// system's language, not the launcher's choice.
std::vector<std::pair<std::string, std::optional<std::string>>> languageVariablesAsFound();

// `env` ("NAME=value" entries) with those variables as the environment had
// them before the launcher chose its language.
std::vector<std::string> withLanguageAsFound(std::vector<std::string> env);

}  // namespace tessaron
