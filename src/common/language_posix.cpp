/*
 * Finds the message catalogues from the running program's own path, and reads the player's
 * language from the environment.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/language.h"
#include "common/language_system.h"

namespace tessaron {

std::string catalogueFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink adds no terminating zero, so the text is built from the length it answers.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::filesystem::path dir = std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path();
  std::error_code ec;
  // For /usr/bin/x this tries /usr/bin/locale, then /usr/share/locale.
  for (const auto& folder : {dir / "locale", dir.parent_path() / "share" / "locale"})
    if (std::filesystem::is_directory(folder, ec)) return folder.string();
  return {};
}

std::string systemLanguage() {
  return languageFromEnvironment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace tessaron
