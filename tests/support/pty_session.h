// Runs a program in a real pseudo-terminal, as a player's terminal would:
// what it prints is the screen, what is sent is typed, and the terminal's
// echo setting can be read at any moment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::testing {

class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until the screen shows `text` after what earlier waits found.
  bool expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void type(const std::string& text);
  void interrupt() { type("\x03"); }
  // Whether the terminal echoes what is typed now.
  bool echoOn() const;
  // Waits until echo is `on`; false when it does not change in time.
  bool waitEcho(bool on, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits for the program to end and answers its exit code (-1 for a signal).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the program showed on the screen.
  const std::string& screen() const { return screen_; }

 private:
  void pump(std::chrono::milliseconds wait);
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::string screen_;
  std::size_t seen_ = 0;
};

}  // namespace tessaron::testing
