/*
 * Splits the process's own command line into UTF-8 words, from which one caller drops the
 * program's name and the other keeps only that. Splitting also switches the standard outputs to
 * binary. Separately, a start without outputs is joined to its parent's console by reopening the
 * console devices over descriptors 0 to 2.
 */
#include "app/desktop/windows_start.h"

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

namespace {
// Makes `fd` (and the system's standard handle) the console device `name`.
void useConsole(const wchar_t* name, DWORD access, int fd, DWORD stdHandle) {
  HANDLE h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // From here the descriptor owns the handle, so `_close` ends both; only when this fails must the
  // handle be closed directly.
  int opened = _open_osfhandle(reinterpret_cast<intptr_t>(h), (access & GENERIC_WRITE ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (opened < 0) {
    CloseHandle(h);
    return;
  }
  _dup2(opened, fd);
  _close(opened);
  // Takes the handle behind `fd`, a duplicate, since `h` went with `_close`.
  SetStdHandle(stdHandle, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

bool present(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}
}  // namespace

void attachParentConsole() {
  // One output already given is enough to leave all three streams alone.
  if (present(STD_OUTPUT_HANDLE) || present(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  useConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, 1, STD_OUTPUT_HANDLE);
  useConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, 2, STD_ERROR_HANDLE);
  if (!present(STD_INPUT_HANDLE)) useConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE, 0, STD_INPUT_HANDLE);
}

}  // namespace tessaron::app
