#include "platform/process.h"

#include <fmt/format.h>
#include <io.h>

#include <csignal>
#include <thread>

#include "common/language_system.h"
#include "platform/handover.h"
#include "platform/windows/command_line.h"
#include "platform/windows/process_start.h"
#include "platform/windows/wide.h"

namespace tessaron::platform {

namespace {
// What a program closed by Ctrl+C or Ctrl+Break ends with.
constexpr DWORD kControlCExit = 0xC000013A;
}  // namespace

struct Child::Impl {
  Handle process;
  int pid = 0;
  std::vector<std::thread> pumps;
  bool waited = false;
  ExitStatus status;
};

// Blocks until the program ends if nobody has waited yet; destroying a thread that was not joined
// would end the launcher.
Child::~Child() {
  if (impl_ && !impl_->waited) wait();
}

int Child::pid() const { return impl_->pid; }

ExitStatus Child::wait() {
  // Later calls return the stored status. The flag has no lock, so calls from several threads need
  // ordering by the caller.
  if (impl_->waited) return impl_->status;
  WaitForSingleObject(impl_->process.get(), INFINITE);
  DWORD code = 0;
  ExitStatus out;
  if (GetExitCodeProcess(impl_->process.get(), &code)) {
    out.code = static_cast<int>(code);
    if (code == kControlCExit) out.signal = SIGINT;
  }
  // A pump ends when the last writing end of its pipe closes, so this can outlast the program if
  // one of its own children still holds the output.
  for (auto& t : impl_->pumps) t.join();
  impl_->pumps.clear();
  impl_->status = out;
  impl_->waited = true;
  return out;
}

namespace {

// Where one of the child's outputs goes: the writer's own handle, a pipe
// copied into the writer, or the null device.
struct OutputPlan {
  Handle own;              // a handle made for the child (closed after the start)
  HANDLE child = nullptr;  // the handle the child gets
  Handle read;             // our end of a pipe to copy from
};

Result<OutputPlan> planOutput(const std::shared_ptr<Writer>& w) {
  OutputPlan p;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // A writer with a descriptor gets its handle duplicated for the child, which then writes
  // directly with no thread between. If that fails, the pipe below is used instead.
  if (w && w->fd() >= 0) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(w->fd()));
    HANDLE dup = nullptr;
    if (h != INVALID_HANDLE_VALUE && DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      p.own = Handle(dup);
      p.child = dup;
      return p;
    }
  }
  if (!w) {
    p.own = Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!p.own) return failure(winError("open", "NUL", GetLastError()));
    p.child = p.own.get();
    return p;
  }
  HANDLE r = nullptr, wr = nullptr;
  if (!CreatePipe(&r, &wr, &inherit, 0)) return failure(winError("pipe", "", GetLastError()));
  // The pipe is created with both ends inheritable; the reading end must stay here, or the child
  // would hold a reader of its own output.
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  p.read = Handle(r);
  p.own = Handle(wr);
  p.child = wr;
  return p;
}

void pump(HANDLE h, std::shared_ptr<Writer> w) {
  Handle owned(h);
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    // Once the last writing end closes, ReadFile fails with a broken pipe, which is the normal end
    // of the copy.
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    w->write(std::string_view(buf, n));
  }
}

}  // namespace

Result<std::unique_ptr<Child>> spawn(const SpawnSpec& cmd) {
  auto out = planOutput(cmd.out);
  if (!out) return failure(out.error());
  auto err = planOutput(cmd.err);
  if (!err) return failure(err.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // With no usable standard input, or when none is wanted, the child reads from NUL and meets the
  // end at once.
  if (cmd.noInput || in == nullptr || in == INVALID_HANDLE_VALUE) {
    input = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    in = input.get();
  } else {
    HANDLE dup = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      input = Handle(dup);
      in = dup;
    }
  }
  std::vector<std::wstring> args;
  for (const auto& a : cmd.args) args.push_back(wide(a));
  auto started =
      startProcess(wide(cmd.program), commandLine(wide(cmd.program), args), wide(cmd.dir), cmd.env, {in, out->child, err->child});
  if (!started) return failure(Error::make(fmt::format("start {}: {}", cmd.program, started.error().text())));
  // Our copies of the child's handles are closed right after the start. A writing end left open
  // here would keep the pipe from ending, and wait would never return.
  out->own.reset();
  err->own.reset();
  input.reset();
  std::unique_ptr<Child> child(new Child());
  child->impl_ = std::make_unique<Child::Impl>();
  child->impl_->pid = static_cast<int>(started->pid);
  child->impl_->process = Handle(started->process);
  // release passes the reading end to the thread, which closes it, and the thread's shared pointer
  // keeps the writer alive while it copies.
  if (out->read) child->impl_->pumps.emplace_back(pump, out->read.release(), cmd.out);
  if (err->read) child->impl_->pumps.emplace_back(pump, err->read.release(), cmd.err);
  return child;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    // Entries such as "=C:=C:\games" are the shell's own working folders.
    if (*p == L'=') continue;
    out.push_back(narrow(p));
  }
  FreeEnvironmentStringsW(block);
  // What the programs the launcher starts get is the system's language, not
  // the one the launcher chose for itself.
  return withLanguageAsFound(std::move(out));
}

bool processAlive(int pid) {
  if (pid <= 0) return false;
  Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // Being refused access shows that the process exists; other failures count as not running.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once the process ends, so a zero wait that times out means it is
  // still running.
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::uint64_t> processStartStamp(int pid) {
  if (pid <= 0) return std::nullopt;
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return std::nullopt;
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(h.get(), &created, &ended, &kernel, &user)) return std::nullopt;
  // The creation time's two halves form one 64-bit number, meant for comparing with an earlier
  // stamp.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool processRuns(int pid, const std::string& path) {
  if (pid <= 0) return false;
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  wchar_t name[32768];
  // `size` goes in as the buffer's capacity in characters and comes back as the name's length.
  DWORD size = sizeof name / sizeof name[0];
  if (!QueryFullProcessImageNameW(h.get(), 0, name, &size)) return false;
  // Files are compared by identity, so a different spelling of the path still matches.
  return sameFile(narrow(std::wstring(name, size)), path);
}

Result<bool> killProcess(int pid, const std::function<bool()>& stillIt) {
  if (pid <= 0) return false;
  // The open handle pins the process while it is checked.
  Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  if (!stillIt()) return false;
  // The process ends with exit code 1. The call does not wait for that, so the process may still
  // be there briefly after true is returned.
  if (!TerminateProcess(h.get(), 1)) return failure(Error::make(fmt::format("the process {} could not be ended", pid)));
  return true;
}

bool readerGone(int) { return false; }

bool isRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  // Attributes describe the entry itself, so a link to a plain file gives false.
  return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace tessaron::platform
