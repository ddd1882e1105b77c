/*
 * Forks a child that turns into systemd --user inside its own mount namespace, then polls it from
 * the parent until it answers a request. The three folders are set before anything else, because
 * env() and systemctl() build on them and the polling already calls systemctl(). The destructor
 * ends the process and reaps it.
 */
#include "support/user_systemd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tessaron::testing {

UserSystemd::UserSystemd(const std::string& dir) : runtimeDir(dir + "/run"), configHome(dir + "/config"), home(dir + "/home") {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) {
    why_ = "a systemd user instance of the test's own needs root (a mount namespace)";
    return;
  }
  const char* systemd = "/lib/systemd/systemd";
  if (::access(systemd, X_OK) != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    why_ = "systemd or unshare isn't installed";
    return;
  }
  fs::create_directories(runtimeDir);
  fs::create_directories(configHome);
  fs::create_directories(home);
  ::chmod(runtimeDir.c_str(), 0700);
  pid_t pid = ::fork();
  // unshare without --fork, then sh's exec, each replace the program in place, so the forked pid
  // ends up as systemd's own and the parent can wait for it and signal it directly.
  if (pid == 0) {
    ::setsid();
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/usr/bin/unshare", "unshare", "-m", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec /lib/systemd/systemd --user", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  // Up once its private socket answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while the child runs, so a match means it has ended and is now reaped. Its
    // pid may be reused from here on, hence the -1, which stops the destructor from signalling it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "systemd --user ended at once";
      return;
    }
    // The socket's file can exist before the manager serves requests, so a real request must
    // succeed too. Testing the file first avoids running systemctl for nothing.
    if (fs::exists(runtimeDir + "/systemd/private") && systemctl({"show-environment"}).code == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why_ = "systemd --user didn't answer within 10 s";
}

UserSystemd::~UserSystemd() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 100 waits of 20 ms, about 2 s, for an orderly end before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::map<std::string, std::optional<std::string>> UserSystemd::env() const {
  return {{"XDG_RUNTIME_DIR", runtimeDir}, {"XDG_CONFIG_HOME", configHome}, {"HOME", home}};
}

ProgramResult UserSystemd::systemctl(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--user", "--no-pager"};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("/usr/bin/systemctl", all, env());
}

}  // namespace tessaron::testing
