#include <csignal>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/entry.h"
#include "common/writer.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string argv0 = argc > 0 ? argv[0] : "";
  return tessaron::app::run(tessaron::app::buildSettings(), argv0, args, tessaron::stdoutWriter(), tessaron::stderrWriter());
}
