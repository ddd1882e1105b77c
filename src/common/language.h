// The language the launcher speaks to the player: which one the system asks
// for, which one is chosen, and switching the message catalogues to it.
// English is the source language: its words are the ones in the code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// The languages with catalogues: "en" (the source), "de", "pl", "ar", and in a
// test build the pseudo-language "qps-ploc".
const std::vector<std::string>& supportedLanguages();

// The supported language a tag or locale name means ("de_AT.UTF-8", "de-CH",
// "DE" are "de"), or "" when none does.
std::string supportedLanguage(std::string_view tagOrLocale);

// The system's language as a supported tag, "en" when it asks for none we
// have. On Linux: `LANGUAGE` (a list; ignored when the locale is C or POSIX,
// as gettext does), then `LC_ALL`, `LC_MESSAGES`, `LANG`; "C" and "POSIX" are
// English. On Windows: the user's display language.
std::string systemLanguage();

// The first of the flag, the window's setting and the system's language that
// names a supported language; "en" when none does.
std::string chooseLanguage(std::string_view flag, std::string_view setting);

// Switches the C++ catalogues to `tag` (a supported tag; anything else is
// English) for everything translated after it. Safe to call again at any time.
void useLanguage(std::string_view tag);

// The tag last given to `useLanguage` ("en" before).
std::string currentLanguage();

// Whether the language is written right to left ("ar").
bool rightToLeft(std::string_view tag);

}  // namespace tessaron
