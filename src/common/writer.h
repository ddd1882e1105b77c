// Where text goes: the process's outputs, a log, or a buffer in tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/words.h"

namespace tessaron {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view text) = 0;
  // The descriptor behind the writer, or -1 when it has none. A started game
  // writes straight to it when there is one.
  virtual int fd() const { return -1; }
  void line(std::string_view text) {
    std::string s(text);
    s += '\n';
    write(s);
  }
  // A line of the launcher's own words: in the player's language, or in
  // English when the outputs go to the log.
  void say(const Words& words) { line(words.terminal()); }
};

// Writes to a file descriptor it does not own; each call is one write loop.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(std::string_view text) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// Collects text in memory; safe to use from several threads.
class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override {
    std::lock_guard g(mu_);
    text_ += text;
  }
  std::string str() const {
    std::lock_guard g(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

std::shared_ptr<Writer> stdoutWriter();
std::shared_ptr<Writer> stderrWriter();

}  // namespace tessaron
