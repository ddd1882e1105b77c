// Asking for an email address and a password in a terminal, with the
// password's echo turned off and always turned back on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "common/writer.h"
#include "launcher/account/account.h"

namespace tessaron::app {

// Turns the echo of the terminal behind `fd` off; answers the function that
// turns it back on.
using HideFn = std::function<Result<std::function<void()>>(int fd)>;
Result<std::function<void()>> hideInput(int fd);

// The standard input can't be used to type a password.
extern const Error errNoTerminal;

class Prompt {
 public:
  Prompt(int fd, std::shared_ptr<Writer> out, HideFn hide = hideInput);
  Result<launcher::Credentials> ask(const Scope& scope);
  // One line of input, cut to 1,025 bytes; `restore` (may be empty) runs as
  // soon as reading ends, however it ends.
  Result<std::string> line(const Scope& scope, const std::function<void()>& restore);

 private:
  struct Input;
  std::shared_ptr<Input> in_;
  int fd_;
  std::shared_ptr<Writer> out_;
  HideFn hide_;
};

// The prompt over the standard input, printing its questions on `out`.
std::shared_ptr<Prompt> stdinPrompt(std::shared_ptr<Writer> out);

}  // namespace tessaron::app
