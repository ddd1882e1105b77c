/*
 * Writes text to a file descriptor until all of it is out or the descriptor fails, and makes one
 * shared writer per standard output.
 */
#include "common/writer.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace tessaron {

void FdWriter::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest silently.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::shared_ptr<Writer> stdoutWriter() {
  static auto w = std::make_shared<FdWriter>(1);
  return w;
}

std::shared_ptr<Writer> stderrWriter() {
  static auto w = std::make_shared<FdWriter>(2);
  return w;
}

}  // namespace tessaron
