#include "app/terminal/system_openers.h"

#include "app/terminal/browser.h"
#include "common/text.h"
#include "launcher/release/address.h"
#include "platform/handover.h"

namespace tessaron::app {

namespace {

bool isAbsolute(const std::string& path) {
#ifdef _WIN32
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) || path.rfind("\\\\", 0) == 0;
#else
  return path[0] == '/';
#endif
}

}  // namespace

Status systemBrowser(const std::string& address) {
  static const Error refused = Error::make("only a web address is opened");
  // The address goes to another program: nothing in it may read as an option.
  if (address.empty() || address[0] == '-' || !displayText(address, 8192)) return failure(refused);
  auto u = launcher::parseURL(address);
  if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty()) return failure(refused);
  return openOutside(OpenerKind::Address, address);
}

Status systemFolder(const std::string& folder) {
  // Only a whole path to an existing folder; nothing in it may read as an option.
  if (folder.empty() || folder[0] == '-' || !platform::isFolder(folder) || !isAbsolute(folder))
    return failure(Error::make("only a folder is opened"));
  return openOutside(OpenerKind::Folder, folder);
}

}  // namespace tessaron::app
