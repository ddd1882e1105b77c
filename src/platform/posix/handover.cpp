/*
 * Replaces the running program by way of execve, waits for a process that is not a child to end,
 * and gives the file checks and the exclusive copy that go with such a switch. The functions share
 * no state and can be called on their own. Most failures come back with the errno of the call that
 * failed, while the yes-or-no checks answer false when the path can't be examined.
 */
#include "platform/handover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.h"

namespace tessaron::platform {

Status execReplace(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, vars;
  // The arrays borrow the callers' strings, which execve only reads, so casting const away is
  // sound. Both must end in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  vars.push_back(nullptr);
  ::execve(path.c_str(), args.data(), vars.data());
  // A successful execve never returns, so getting here is itself the failure.
  return failure(systemError("exec", path, errno));
}

Status waitProcess(int pid, Duration timeout) {
  // Not our child, so it can't be waited for: its end is seen as the process
  // id going away (a zombie of another parent counts as ended too).
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Signal 0 delivers nothing and only tests the id. EPERM would mean the process exists under
    // another user, so only ESRCH counts as ended.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return {};
    if (auto s = readFile("/proc/" + std::to_string(pid) + "/stat"); s) {
      // The name may itself hold ')', so the last one counts: in "42 (a) b) Z 1" it is at 8 and
      // the state at 10.
      auto close = s->rfind(')');
      if (close != std::string::npos && close + 2 < s->size() && (*s)[close + 2] == 'Z') return {};
    }
    // Tested after the checks, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= deadline) return failure(Error::make("the launcher before this one has not ended"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int processID() { return static_cast<int>(::getpid()); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both must match. Hard links and symbolic
  // links to one file count as the same.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<unsigned> fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failure(systemError("stat", path, errno));
  // Drops the file type bits: 0100755 becomes 0755.
  return static_cast<unsigned>(st.st_mode & 07777);
}

Status copyNewFile(const std::string& src, const std::string& dst, unsigned mode) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure(systemError("open", src, errno));
  // O_EXCL makes an existing dst an error, so the later unlinks remove only what this call
  // created.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return failure(systemError("open", dst, e));
  }
  // Takes the errno by value, before close and unlink can change it.
  auto fail = [&](const char* op, const std::string& path, int e) -> Status {
    ::close(in);
    ::close(out);
    ::unlink(dst.c_str());
    return failure(systemError(op, path, e));
  };
  // The umask must not take bits the caller asked for.
  if (::fchmod(out, mode & 07777) != 0) return fail("chmod", dst, errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read", src, errno);
    if (n == 0) break;
    // A write may take only part: if 40000 of 65536 bytes go out, the next round offers the
    // remaining 25536.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("write", dst, errno);
      off += w;
    }
  }
  if (::fsync(out) != 0) return fail("sync", dst, errno);
  ::close(in);
  // The descriptor is gone even when close fails, so this path can't go through fail, which would
  // close it again.
  if (::close(out) != 0) {
    int e = errno;
    ::unlink(dst.c_str());
    return failure(systemError("close", dst, e));
  }
  return {};
}

bool isFolder(const std::string& path) {
  struct stat st {};
  // With lstat, a symbolic link to a folder is not a folder.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tessaron::platform
