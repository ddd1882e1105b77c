// A program the test talks to: lines to its standard input, lines back from
// its standard output.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::testing {

class PipedChild {
 public:
  // `env` adds or replaces entries of this process's environment; nullopt removes one.
  // Nothing when the program could not start.
  static std::unique_ptr<PipedChild> start(const std::string& path, const std::vector<std::string>& args,
                                           const std::map<std::string, std::optional<std::string>>& env = {});
  // Closes its input and waits a moment for it to end, then kills it.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  void send(const std::string& line);
  // The next line it writes, or nullopt when it ended or `timeout` passed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Closes its input and waits for it to end; answers its exit code (-1 for a signal).
  int finish();
  // Asks it to end (SIGTERM).
  void terminate();
  int pid() const { return pid_; }

 private:
  PipedChild() = default;
  int pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string buffered_;
  std::optional<int> code_;
};

}  // namespace tessaron::testing
