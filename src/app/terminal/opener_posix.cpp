// The system's opener on Linux: xdg-open, for addresses and folders alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/terminal/browser.h"

extern char** environ;

namespace tessaron::app {

Result<std::function<int()>> startOpener(OpenerKind, const std::string& what) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener never reads the launcher's terminal, and the browser it may
  // become keeps none of the launcher's outputs open: a script reading them
  // (`buy | tee`) ends when the launcher does, not when the browser closes.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string arg = what;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure(Error::make(std::string("xdg-open could not start: ") + std::strerror(rc)));
  return std::function<int()>([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

}  // namespace tessaron::app
