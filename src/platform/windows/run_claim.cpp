#include "platform/run_claim.h"

#include <chrono>
#include <thread>

#include "platform/windows/wide.h"

// One windowless launcher per data folder: a named mutex in the namespace of
// this logon. A second launcher finds the first one's progress window by its
// class and brings it forward itself, so nothing needs to be asked across.
namespace tessaron::platform {

namespace {

class MutexClaim final : public RunClaim {
 public:
  explicit MutexClaim(HANDLE h) : h_(h) {}
  ~MutexClaim() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

std::wstring mutexName(const std::string& name) { return L"Local\\" + wide(name); }

}  // namespace

ClaimAnswer claimRun(const std::string& name, const std::string&, std::function<bool()>) {
  ClaimAnswer answer;
  HANDLE h = CreateMutexW(nullptr, FALSE, mutexName(name).c_str());
  DWORD e = GetLastError();
  if (h == nullptr) return answer;  // unguarded
  if (e == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    answer.heldByOther = true;
    return answer;
  }
  answer.claim = std::make_unique<MutexClaim>(h);
  return answer;
}

bool bringRunForward(const std::string&, const std::string&, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (HWND w = FindWindowW(L"TessaronLauncherProgress", nullptr); w != nullptr) {
      ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(w);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tessaron::platform
