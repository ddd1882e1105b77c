/*
 * Formats the text from the status and address first, then moves the whole struct into the error
 * as its payload.
 */
#include "launcher/errors/http_status_error.h"

#include <fmt/format.h>

namespace tessaron::launcher {

Error makeStatusError(httpStatusError s) {
  std::string text = fmt::format("the server answered {} for {}", s.Status, s.URL);
  return Error::withPayload(std::move(text), std::move(s));
}

}  // namespace tessaron::launcher
