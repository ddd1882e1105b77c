#include "platform/system.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/windows/wide.h"

namespace tessaron::platform {

std::string_view systemName() { return "windows"; }
std::string_view platformName() { return "windows-amd64"; }

std::string executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A full buffer means the path was cut off, so the size doubles, 260 to 520 and so on, until n
    // is smaller.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> realPath(const std::string& path) {
  // Access 0 is enough to ask for the name, and the backup flag is what lets a folder be opened
  // too.
  Handle h(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  std::vector<wchar_t> buf(1024);
  DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small, n is the size needed, otherwise the length written without the
  // null.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buf.size()) return std::nullopt;
  std::wstring out(buf.data(), n);
  // The system's own long-path prefix is not part of a path players see.
  if (out.rfind(L"\\\\?\\UNC\\", 0) == 0)
    out = L"\\\\" + out.substr(8);
  else if (out.rfind(L"\\\\?\\", 0) == 0)
    out = out.substr(4);
  return narrow(out);
}

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring w = wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The first call counted the null and this one does not: for "abc", n goes from 4 to 3, and the
  // resize drops the null.
  n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

Result<std::string> homeDir() {
  if (auto h = getEnv("USERPROFILE"); h && !h->empty()) return *h;
  return failure(Error::make("%USERPROFILE% is not defined"));
}

// The console's Ctrl+C, Ctrl+Break and close cancel the run. The handler
// runs on a thread of the system's own, so it only cancels.
namespace {
std::mutex watchMu;
std::vector<Scope*>* watched = nullptr;
std::atomic<bool> sessionStop{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Set before the list is looked at, so a close is remembered even when no scope is watched.
  if (event == CTRL_CLOSE_EVENT) sessionStop = true;
  std::lock_guard g(watchMu);
  // FALSE passes the event on to the next handler, in the end the system's default, which ends the
  // process.
  if (watched == nullptr || watched->empty()) return FALSE;
  for (auto* s : *watched) s->cancel();
  return TRUE;
}
}  // namespace

bool stoppedBySession() { return sessionStop.load(); }

struct SignalWatch::Impl {
  Scope scope;
};

SignalWatch::SignalWatch(Scope scope) : impl_(new Impl{scope}) {
  std::lock_guard g(watchMu);
  if (watched == nullptr) watched = new std::vector<Scope*>();
  if (watched->empty()) SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  watched->push_back(&impl_->scope);
}

SignalWatch::~SignalWatch() {
  {
    std::lock_guard g(watchMu);
    // The scope leaves the list under the lock before impl_ is deleted, so the handler cannot
    // cancel a freed one.
    std::erase(*watched, &impl_->scope);
    if (watched->empty()) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  }
  delete impl_;
}

std::string bootId() {
  // The moment the computer started, to the minute: the wall clock less the
  // time since the start.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  unsigned long long startedMs = t.QuadPart / 10000 - GetTickCount64();
  return std::to_string(startedMs / 60000);
}

}  // namespace tessaron::platform
