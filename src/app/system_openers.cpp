#include "app/system_openers.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "app/browser.h"
#include "common/text.h"
#include "launcher/release/address.h"

namespace tessaron::app {

namespace {

// Starts the opener and collects its end on a task of its own.
Status startAndForget(const std::string& what) {
  auto pid = startOpener(what);
  if (!pid) return failure(pid.error());
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

Status systemBrowser(const std::string& address) {
  static const Error refused = Error::make("only a web address is opened");
  // The address goes to another program: nothing in it may read as an option.
  if (address.empty() || address[0] == '-' || !shortText(address, 8192)) return failure(refused);
  auto u = launcher::parseURL(address);
  if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty()) return failure(refused);
  return startAndForget(address);
}

Status systemFolder(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failure(Error::make("only a folder is opened"));
  return startAndForget(folder);
}

}  // namespace tessaron::app
