/*
 * Starts programs, collects how they ended, and examines or kills processes known only by their
 * id. spawn plans where each output goes, starts the program and returns a Child whose threads
 * copy piped output into the writers. Child::wait collects the exit status and then joins those
 * threads. The questions about other processes are answered mostly from /proc, where an id alone
 * may since have passed to another process.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/language_system.h"
#include "common/text.h"
#include "platform/files.h"

extern char** environ;

namespace tessaron::platform {

// `pumps` has a thread for each output that goes through a pipe. `status` means something only
// once `waited` is set.
struct Child::Impl {
  pid_t pid = -1;
  std::vector<std::thread> pumps;
  bool waited = false;
  ExitStatus status;
};

// Blocks until the program ends. Without this the ended child would stay uncollected, and
// destroying a thread not yet joined would terminate the launcher.
Child::~Child() {
  if (impl_ && !impl_->waited) wait();
}

int Child::pid() const { return impl_->pid; }

ExitStatus Child::wait() {
  if (impl_->waited) return impl_->status;
  int st = 0;
  while (::waitpid(impl_->pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A pump ends when the last write end of its pipe closes, so all piped output has reached the
  // writers when wait returns. A program the child started that still holds the pipe delays this
  // too.
  for (auto& t : impl_->pumps) t.join();
  impl_->pumps.clear();
  ExitStatus out;
  if (WIFEXITED(st)) {
    out.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    // A child ended by SIGKILL gives code -1 and signal 9, so -1 can't be mistaken for an exit
    // code, which is 0 to 255.
    out.code = -1;
    out.signal = WTERMSIG(st);
  }
  impl_->status = out;
  impl_->waited = true;
  return out;
}

namespace {

// Where one of the child's outputs goes: the writer's own descriptor, a pipe
// copied into the writer, or nowhere.
struct OutputPlan {
  int childFd = -1;  // the descriptor the child gets
  int readFd = -1;   // our end of a pipe to copy from
  // Set when planOutput opened `childFd`, so spawn must close it; a writer's own descriptor is
  // left open.
  bool ownChildFd = false;
};

Result<OutputPlan> planOutput(const std::shared_ptr<Writer>& w) {
  OutputPlan p;
  if (!w) {
    p.childFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (p.childFd < 0) return failure(systemError("open", "/dev/null", errno));
    p.ownChildFd = true;
  } else if (w->fd() >= 0) {
    p.childFd = w->fd();
  } else {
    int fds[2];
    // Close-on-exec keeps other programs started meanwhile from inheriting the write end, which
    // would hold the pipe open after this child has ended.
    if (::pipe2(fds, O_CLOEXEC) != 0) return failure(systemError("pipe", "", errno));
    p.readFd = fds[0];
    p.childFd = fds[1];
    p.ownChildFd = true;
  }
  return p;
}

}  // namespace

Result<std::unique_ptr<Child>> spawn(const SpawnSpec& cmd) {
  auto out = planOutput(cmd.out);
  if (!out) return failure(out.error());
  auto err = planOutput(cmd.err);
  if (!err) {
    if (out->ownChildFd) ::close(out->childFd);
    if (out->readFd >= 0) ::close(out->readFd);
    return failure(err.error());
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lack the close-on-exec flag, so the child keeps 1 and 2 while the
  // originals close.
  posix_spawn_file_actions_adddup2(&fa, out->childFd, 1);
  posix_spawn_file_actions_adddup2(&fa, err->childFd, 2);
  if (cmd.noInput) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals pass through an exec. The child starts with none blocked and with
  // these three at their default action, whatever the launcher set for itself.
  sigset_t none, dfl;
  sigemptyset(&none);
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers lead into `cmd`, which outlives the call. Both arrays must end with a null
  // pointer.
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The launcher's write ends must go, or the pumps would never see the end of the pipe.
  if (out->ownChildFd) ::close(out->childFd);
  if (err->ownChildFd) ::close(err->childFd);
  if (rc != 0) {
    if (out->readFd >= 0) ::close(out->readFd);
    if (err->readFd >= 0) ::close(err->readFd);
    // posix_spawn returns the error number and need not set errno.
    return failure(Error::make(fmt::format("start {}: {}", cmd.program, std::strerror(rc))));
  }
  std::unique_ptr<Child> child(new Child());
  child->impl_ = std::make_unique<Child::Impl>();
  child->impl_->pid = pid;
  // The thread shares ownership of the writer, so the writer lives as long as the copying. If both
  // outputs name one writer without a descriptor, two threads write to it, so it must allow
  // concurrent calls.
  auto pump = [](int fd, std::shared_ptr<Writer> w) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      w->write(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(fd);
  };
  if (out->readFd >= 0) child->impl_->pumps.emplace_back(pump, out->readFd, cmd.out);
  if (err->readFd >= 0) child->impl_->pumps.emplace_back(pump, err->readFd, cmd.err);
  return child;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  // What the programs the launcher starts get is the system's language, not
  // the one the launcher chose for itself.
  return withLanguageAsFound(std::move(out));
}

bool processAlive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only checks; EPERM means the process exists but belongs to another
  // user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process that has ended but whose parent has not yet collected it is gone.
  std::string stat;
  if (auto f = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "re")) {
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    stat.assign(buf, n);
  }
  // The program's name may itself hold a parenthesis, so the last one counts: in "42 (a) b) Z 1"
  // the state is the Z two places on. If nothing could be read, the process counts as alive.
  auto paren = stat.rfind(')');
  return !(paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

std::optional<std::uint64_t> processStartStamp(int pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readFile(fmt::format("/proc/{}/stat", pid), 4096);
  if (!stat) return std::nullopt;
  // The fields after the name (which may hold spaces and parentheses): the
  // state is the 3rd field, the start time since boot the 22nd.
  auto paren = stat->rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(paren + 1);
  // `rest` begins after the 2nd field. Each round puts `at` on the start of the next one and
  // leaves the loop with it on the 22nd.
  std::size_t field = 2, at = 0;
  while (field < 22) {
    at = rest.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++field;
    if (field == 22) break;
    at = rest.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
  }
  auto n = parseUint64(rest.substr(at, rest.find(' ', at) - at));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

bool processRuns(int pid, const std::string& path) {
  if (pid <= 0) return false;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  // Comparing device and inode makes another name or a link for the same file match too.
  auto same = [&](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
  };
  if (same(fmt::format("/proc/{}/exe", pid))) return true;
  // A script runs as its interpreter, which the system gives the script's
  // path after the interpreter's name (and its one optional argument).
  auto cmdline = readFile(fmt::format("/proc/{}/cmdline", pid), 65536);
  if (!cmdline) return false;
  std::vector<std::string> args;
  // The arguments are separated by zero bytes, and three are enough: for "/bin/sh", "-e",
  // "/opt/run" the script is args[2], without the option args[1].
  for (std::size_t at = 0; at < cmdline->size() && args.size() < 3;) {
    auto end = cmdline->find('\0', at);
    if (end == std::string::npos) end = cmdline->size();
    args.push_back(cmdline->substr(at, end - at));
    at = end + 1;
  }
  return (args.size() > 1 && same(args[1])) || (args.size() > 2 && same(args[2]));
}

Result<bool> killProcess(int pid, const std::function<bool()>& stillIt) {
  if (pid <= 0) return false;
  // A descriptor of the process pins it: its id can't be given to another
  // between the check and the signal.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Any other failure, such as a kernel without this call, goes on with -1 and signals by id.
  if (pidfd < 0 && errno == ESRCH) return false;
  // Asked only once the descriptor is held, so that the answer is about the process that gets the
  // signal. False means nothing was killed; true means the signal was sent, not that the process
  // has ended yet.
  if (!stillIt()) {
    if (pidfd >= 0) ::close(pidfd);
    return false;
  }
  int rc = pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)) : ::kill(pid, SIGKILL);
  int e = errno;
  if (pidfd >= 0) ::close(pidfd);
  if (rc != 0 && e == ESRCH) return false;
  if (rc != 0) return failure(systemError("kill", std::to_string(pid), e));
  return true;
}

// A pipe's write end reports POLLERR once no reader is left. The timeout of 0 makes this a look
// without waiting.
bool readerGone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tessaron::platform
