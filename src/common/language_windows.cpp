#include <windows.h>

#include <filesystem>
#include <vector>

#include "common/language.h"
#include "common/language_system.h"

namespace tessaron {

std::string catalogueFolder() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      std::filesystem::path folder = std::filesystem::path(std::wstring(buf.data(), n)).parent_path() / L"locale";
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) return {};
      // gettext opens the catalogues by narrow names: the short form of a
      // folder whose name the code page can't hold.
      std::wstring wide = folder.wstring();
      std::wstring shortName(MAX_PATH, L'\0');
      DWORD s = GetShortPathNameW(wide.c_str(), shortName.data(), MAX_PATH);
      if (s > 0 && s < MAX_PATH) wide.assign(shortName.data(), s);
      int len = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string narrow(len > 0 ? len - 1 : 0, '\0');
      if (len > 1) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), len, nullptr, nullptr);
      return narrow;
    }
    buf.resize(buf.size() * 2);
  }
}

// The user's display language ("de-DE"), which the environment does not set
// on Windows.
std::string systemLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  LANGID id = GetUserDefaultUILanguage();
  if (LCIDToLocaleName(MAKELCID(id, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    std::string narrow;
    for (const wchar_t* c = name; *c; ++c) narrow += static_cast<char>(*c < 128 ? *c : '?');
    std::string tag = supportedLanguage(narrow);
    if (!tag.empty()) return tag;
  }
  return "en";
}

}  // namespace tessaron
