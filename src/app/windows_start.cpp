#include "app/windows_start.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include "platform/windows/wide.h"

namespace tessaron::app {

namespace {
std::vector<std::string> commandWords() {
  int n = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (words == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(platform::narrow(words[i]));
  LocalFree(words);
  // What the program writes goes out byte for byte, as on other systems.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  return out;
}
}  // namespace

std::vector<std::string> windowsArguments() {
  auto words = commandWords();
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string windowsProgramName() {
  auto words = commandWords();
  return words.empty() ? std::string() : words.front();
}

}  // namespace tessaron::app
