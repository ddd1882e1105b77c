// A real systemd user instance for the tests, of their own: systemd's own
// program started in a mount namespace where /run is a fresh tmpfs that says
// the system runs systemd, with a runtime folder, a home and a configuration
// folder inside the test's folder. systemctl --user reaches it through the
// runtime folder's socket, from outside the namespace too. Needs root (the
// mount); `up()` is false, with the reason, where it can't start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tessaron::testing {

class UserSystemd {
 public:
  explicit UserSystemd(const std::string& dir);
  ~UserSystemd();
  UserSystemd(const UserSystemd&) = delete;
  UserSystemd& operator=(const UserSystemd&) = delete;

  bool up() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // The environment a program needs to reach the instance: XDG_RUNTIME_DIR,
  // XDG_CONFIG_HOME and HOME.
  std::map<std::string, std::optional<std::string>> env() const;
  ProgramResult systemctl(const std::vector<std::string>& args) const;

  std::string runtimeDir, configHome, home;

 private:
  int pid_ = -1;
  std::string why_;
};

}  // namespace tessaron::testing
