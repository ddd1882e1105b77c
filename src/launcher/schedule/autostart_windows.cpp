// The per-user Run key: HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// one value of the launcher's name.
#include <windows.h>

#include "launcher/schedule/autostart.h"
#include "platform/windows/wide.h"

namespace tessaron::launcher {

namespace {

// Kept relative to HKEY_CURRENT_USER, since set and on both pass that root separately; `where`
// spells the same path out for the player and must change with it.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"Tessaron Launcher";

// An empty word has to be quoted too, or it would vanish from the line and shift the arguments
// after it.
std::string commandWord(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  for (char c : word) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
}

class RunKey final : public StartWithComputer {
 public:
  // Turning on again overwrites the one value, so a moved program or changed arguments need no
  // removal first.
  Status set(bool on, const std::string& program, const std::vector<std::string>& args) override {
    HKEY key = nullptr;
    // Registry calls answer their error code directly, so rc is tested and not GetLastError. The
    // key is opened, or created when the user has none, whichever way `on` points.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return failure(Error::make("the Run key can't be opened (" + std::to_string(rc) + ")"));
    if (!on) {
      rc = RegDeleteValueW(key, kValue);
      RegCloseKey(key);
      // A value that was already gone counts as removed, so turning off twice succeeds.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return failure(Error::make("the Run key's value can't be removed"));
      return {};
    }
    std::string line = "\"" + program + "\"";
    for (const auto& a : args) line += " " + commandWord(a);
    std::wstring w = platform::wide(line);
    // The size is in bytes and counts the closing null: a line of 10 characters is stored as (10 +
    // 1) * 2 = 22 bytes.
    rc = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return failure(Error::make("the Run key's value can't be written (" + std::to_string(rc) + ")"));
    return {};
  }

  bool on() override {
    DWORD size = 0;
    // With no buffer given, the call only tells whether a string value is there. Its text isn't
    // compared, so a value that names another program also counts as on.
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS;
  }

  std::string where() override { return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"; }
};

}  // namespace

std::unique_ptr<StartWithComputer> startWithComputer(const std::string&) { return std::make_unique<RunKey>(); }

}  // namespace tessaron::launcher
