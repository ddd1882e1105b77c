#include <csignal>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/desktop/log_outputs.h"
#include "app/desktop/progress_start.h"
#include "app/desktop/web_view_start.h"
#include "app/entry.h"
#include "common/language.h"
#include "common/writer.h"
#include "platform/outputs.h"

#ifdef _WIN32
#include "app/desktop/windows_start.h"
#endif

int main(int argc, char** argv) {
  using namespace tessaron;
  // Before anything opens a file: a closed standard descriptor would
  // otherwise be taken by the log, a signal pipe or a lock.
  unsigned closed = platform::fillClosedStandardDescriptors();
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
  // The system's language until the flags and the settings are read; this
  // first choice is made before any thread starts.
  useLanguage(systemLanguage());
  const auto& settings = app::buildSettings();
  app::closeInspector(settings.automation == "ON");
  auto end = app::outputs(settings, args, app::systemMessageBox, closed);
  int code = app::run(settings, argv0, args, stdoutWriter(), stderrWriter(), app::nativeProgress());
  end(code);
  return code;
}
