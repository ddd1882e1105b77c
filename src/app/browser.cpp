/*
 * Checks a web address and hands it to the desktop's xdg-open, or prints it for the user to open.
 * openInBrowser runs the check, starts the program and waits for its exit code. startOpener does
 * no check of its own and returns without waiting, so its caller has to do both.
 */
#include "app/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"

extern char** environ;

namespace tessaron::app {

Status openableAddress(const std::string& address) {
  // The opener passes the address to another program: nothing in it may read
  // as an option or carry control characters, and it must be a web address.
  if (address.empty() || address.size() > 2048 || address[0] == '-' || !shortText(address, 2048))
    return failure(withDetail(launcher::ErrInsecureURL, "not an address the browser is given"));
  auto u = launcher::parseURL(address);
  if (!u) return failure(withDetail(launcher::ErrInsecureURL, u.error().text()));
  return launcher::secureURL(*u);
}

// The child stays a zombie after it ends until the caller collects the returned process id with
// waitpid.
Result<int> startOpener(const std::string& what) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener never reads the launcher's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string arg = what;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // No shell is involved, so the text arrives as one argument as it stands. The error is the
  // return value, not errno.
  int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure(Error::make(std::string("xdg-open could not start: ") + std::strerror(rc)));
  return static_cast<int>(pid);
}

Status openInBrowser(const std::string& address) {
  if (auto r = openableAddress(address); !r) return r;
  auto pid = startOpener(address);
  if (!pid) return failure(pid.error());
  int status = 0;
  // A signal can interrupt the wait; only then is it tried again.
  while (::waitpid(*pid, &status, 0) < 0)
    if (errno != EINTR) return failure(Error::make(std::string("xdg-open: ") + std::strerror(errno)));
  // Death by a signal counts as failure too, not just a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(Error::make("xdg-open could not open the address"));
  return {};
}

launcher::Opener printingOpener(std::shared_ptr<Writer> out) {
  // The copied shared_ptr keeps the writer alive as long as the opener.
  return [out](const std::string& address) -> Status {
    out->line("Open this address in your browser: " + address);
    return {};
  };
}

}  // namespace tessaron::app
