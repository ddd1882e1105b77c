/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into the program's errors.
 * Both conversions call the system twice, once for the size and once for the text. winError takes
 * its words from errorWords and picks the error kind by code.
 */
#include "platform/windows/wide.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace tessaron::platform {

std::wstring wide(std::string_view text) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The length is passed explicitly, so text need not end in a null and none is counted in n.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorWords(DWORD code) {
  // The system allocates this buffer and stores its address here, hence the cast below and the
  // LocalFree.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out = n > 0 ? narrow(std::wstring_view(buf, n)) : fmt::format("error {}", code);
  if (buf != nullptr) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

Error winError(std::string_view op, std::string_view path, DWORD code) {
  std::string text = path.empty() ? fmt::format("{}: {}", op, errorWords(code)) : fmt::format("{} {}: {}", op, path, errorWords(code));
  // Codes outside these groups keep their words but match no kind: "start a.exe: ..." is then
  // plain text.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Error::wrap(std::move(text), ErrNotExist);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return Error::wrap(std::move(text), ErrDiskFull);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Error::wrap(std::move(text), ErrPermission);
    default:
      return Error::make(std::move(text));
  }
}

}  // namespace tessaron::platform
