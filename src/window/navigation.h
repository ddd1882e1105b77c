// Which addresses the page may leave to, and how an address is written in the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::window {

// The website page's path relative to the sign-in page, for the pages the page may ask for.
std::optional<std::string_view> websitePage(std::string_view page);

// An address fit for the browser: https, a host, no user information, at most 2048 bytes.
bool openableAddress(std::string_view address);

// An address shortened for the log: scheme, host and path only.
std::string logged(std::string_view address);

}  // namespace tessaron::window
