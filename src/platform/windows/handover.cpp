/*
 * Supports one launcher process giving way to another: starting the successor, waiting for a
 * predecessor to end, and copying or comparing program files. Starting ends the current process on
 * success, so control comes back only with an error. The file helpers work on handles, which lets
 * them compare identity instead of spelling and remove an unfinished copy. Nothing is shared
 * between the calls.
 */
#include "platform/handover.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/windows/command_line.h"
#include "platform/windows/process_start.h"
#include "platform/windows/wide.h"

namespace tessaron::platform {

// Windows can't replace a process in place: the new program is started with
// this process's standard handles, and this process ends at once. Held files
// and locks go with it.
Status execReplace(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::wstring> args;
  // The first entry of argv is skipped because commandLine puts the program there itself.
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(wide(argv[i]));
  std::wstring program = wide(path);
  StdHandles std{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  // The child can use only inheritable handles, so each valid one is replaced by an inheritable
  // duplicate. If duplication fails, the original is passed on.
  for (HANDLE* h : {&std.in, &std.out, &std.err}) {
    HANDLE dup = nullptr;
    if (*h != nullptr && *h != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), *h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
      *h = dup;
  }
  auto started = startProcess(program, commandLine(program, args), L"", env, std);
  if (!started) return failure(started.error());
  // ExitProcess does not go through the C library's normal exit, so buffered output is written out
  // first.
  std::fflush(nullptr);
  ExitProcess(0);
}

Status waitProcess(int pid, Duration timeout) {
  Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // A process that can't be opened is taken as already ended.
  if (!h) return {};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  // The wait is clamped: a negative timeout becomes 0, a plain check, and a huge one stops at
  // 0x7fffffff, below the value that means waiting forever.
  DWORD r = WaitForSingleObject(h.get(), ms < 0 ? 0 : ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms));
  if (r == WAIT_OBJECT_0) return {};
  if (r == WAIT_TIMEOUT) return failure(Error::make("the launcher before this one has not ended"));
  return failure(winError("wait for process", std::to_string(pid), GetLastError()));
}

int processID() { return static_cast<int>(GetCurrentProcessId()); }

void unsetEnv(const std::string& name) {
  // The system and the C library each keep a copy of the environment, so the name is removed from
  // both; "NAME=" is how _putenv deletes.
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  _putenv((name + "=").c_str());
}

namespace {
bool fileID(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Backup semantics let folders be opened too, and links are followed to their target.
  Handle h(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h && GetFileInformationByHandle(h.get(), &info);
}
}  // namespace

// Compares volume serial number and file index, so two spellings or hard links of one file match.
// If either path can't be opened the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!fileID(a, ia) || !fileID(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// Windows keeps only whether a file may be written; everyone may read and
// run what is there.
Result<unsigned> fileMode(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return failure(winError("stat", path, GetLastError()));
  unsigned mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0555 : 0755;
  // Files lose the run bits, folders keep them: a writable file gives 0644, a read-only one 0444,
  // a writable folder 0755.
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? mode : mode & ~0111u;
}

Status copyNewFile(const std::string& src, const std::string& dst, unsigned mode) {
  // Writers are shut out while the copy runs, so the source can't change partway through.
  Handle in(CreateFileW(wide(src).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!in) return failure(winError("open", src, GetLastError()));
  std::wstring wdst = wide(dst);
  // CREATE_NEW fails when the target exists, so the cleanup below can delete only a file made by
  // this call.
  Handle out(CreateFileW(wdst.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return failure(winError("open", dst, GetLastError()));
  auto fail = [&](const char* op, const std::string& path, DWORD e) -> Status {
    out.reset();
    DeleteFileW(wdst.c_str());
    return failure(winError(op, path, e));
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return fail("read", src, GetLastError());
    if (n == 0) break;
    for (DWORD off = 0; off < n;) {
      DWORD w = 0;
      if (!WriteFile(out.get(), buf.data() + off, n - off, &w, nullptr)) return fail("write", dst, GetLastError());
      off += w;
    }
  }
  if (!FlushFileBuffers(out.get())) return fail("sync", dst, GetLastError());
  out.reset();
  // Read-only is set last, because Windows would refuse to delete a read-only file if an earlier
  // step failed.
  if ((mode & 0200) == 0) SetFileAttributesW(wdst.c_str(), FILE_ATTRIBUTE_READONLY);
  return {};
}

bool isFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  // A link or junction to a folder does not count as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace tessaron::platform
