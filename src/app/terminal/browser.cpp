#include "app/terminal/browser.h"

#include <thread>

#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/release/address.h"

namespace tessaron::app {

Status openableAddress(const std::string& address) {
  // The opener passes the address to another program: nothing in it may read
  // as an option or carry control characters, and it must be a web address.
  if (address.empty() || address.size() > 2048 || address[0] == '-' || !displayText(address, 2048))
    return failure(withDetail(launcher::ErrInsecureURL, "not an address the browser is given"));
  auto u = launcher::parseURL(address);
  if (!u) return failure(withDetail(launcher::ErrInsecureURL, u.error().text()));
  return launcher::secureURL(*u);
}

Status openOutside(OpenerKind kind, const std::string& what) {
  auto opener = startOpener(kind, what);
  if (!opener) return failure(opener.error());
  std::thread([wait = std::move(*opener)] { wait(); }).detach();
  return {};
}

Status openInBrowser(const std::string& address) {
  if (auto r = openableAddress(address); !r) return r;
  return openOutside(OpenerKind::Address, address);
}

launcher::Opener printingOpener(std::shared_ptr<Writer> out) {
  return [out](const std::string& address) -> Status {
    if (auto r = openableAddress(address); !r) return r;
    out->say(sayf("Open this address in your browser: {}", address));
    return {};
  };
}

}  // namespace tessaron::app
