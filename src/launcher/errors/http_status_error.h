// The error for any HTTP answer other than success.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::launcher {

struct httpStatusError {
  int Status = 0;
  std::string URL;      // the address asked, passwords written as "xxxxx", maybe with a note
  std::string Code;     // the account service's error code from the body, when read
  std::string Message;  // its message, when read

  // Statuses worth another attempt: 5xx, 429 and 408.
  bool retryable() const { return Status >= 500 || Status == 429 || Status == 408; }
};

// An error carrying the status, with the text "the server answered %d for %s".
Error makeStatusError(httpStatusError s);

}  // namespace tessaron::launcher
