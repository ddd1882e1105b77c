#include <csignal>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/entry.h"
#include "app/desktop/log_outputs.h"
#include "app/desktop/progress_start.h"
#include "common/writer.h"

#ifdef _WIN32
#include "app/desktop/windows_start.h"
#endif

int main(int argc, char** argv) {
  using namespace tessaron;
#ifdef _WIN32
  app::attachParentConsole();
  // The arguments as Windows has them (UTF-16), not in the code page.
  std::vector<std::string> args = app::windowsArguments();
  std::string argv0 = app::windowsProgramName();
  (void)argc;
  (void)argv;
#else
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string argv0 = argc > 0 ? argv[0] : "";
#endif
  const auto& settings = app::buildSettings();
  auto end = app::outputs(settings, args, app::systemMessageBox);
  int code = app::run(settings, argv0, args, stdoutWriter(), stderrWriter(), app::nativeProgress());
  end(code);
  return code;
}
