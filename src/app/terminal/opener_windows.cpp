// The system's openers on Windows: rundll32's url.dll handler for web
// addresses, and the file explorer for folders, started without a shell.
#include "app/terminal/browser.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tessaron::app {

namespace {
std::string systemProgram(const char* name) {
  auto root = platform::getEnv("SystemRoot");
  std::string dir = root && !root->empty() ? *root : "C:\\Windows";
  return std::string(name) == "explorer.exe" ? dir + "\\" + name : dir + "\\System32\\" + name;
}
}  // namespace

Result<std::function<int()>> startOpener(OpenerKind kind, const std::string& what) {
  platform::SpawnSpec opener;
  if (kind == OpenerKind::Address) {
    opener.program = systemProgram("rundll32.exe");
    opener.args = {"url.dll,FileProtocolHandler", what};
  } else {
    opener.program = systemProgram("explorer.exe");
    opener.args = {what};
  }
  opener.env = platform::environment();
  opener.noInput = true;
  auto child = platform::spawn(opener);
  if (!child) return failure(child.error());
  std::shared_ptr<platform::Child> held(std::move(*child));
  return std::function<int()>([held] { return held->wait().code; });
}

}  // namespace tessaron::app
