// Network addresses: parsing, resolving, and the rule every address must pass
// (https with a host, or plain http only to this computer).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

struct URL {
  std::string scheme;  // in lower case
  std::string host;    // without brackets around an IPv6 literal
  std::string port;
  bool hasUser = false;  // user information is present (name and/or password)
  bool hasPassword = false;
  std::string text;     // the whole address, as the parser writes it (sent in requests)
  std::string written;  // the whole address as it was given, for messages
  // The address as it was given (or resolved), with any password written as
  // "xxxxx"; what error texts show.
  std::string redacted() const;
};

// Parses an absolute address; the error's text is the parser's message.
Result<URL> parseURL(std::string_view s);

// Resolves `ref` against `base` (RFC 3986); a relative reference takes the
// base's folder.
Result<URL> resolveURL(std::string_view base, std::string_view ref);

Status secureURL(const URL& u);

// Resolves `ref` against `base` and holds the result to the address rule, as
// text. A base that does not parse gives ErrInsecureURL ("%w (%v)"), a
// reference that does not parse ErrMalformed ("%w (%v)").
Result<std::string> resolveAgainst(const std::string& base, const std::string& ref);

// An address's scheme, "://" and host (with its port when it has one), in
// lower case; empty when it does not parse or has no host.
std::string originOf(const URL& u);
std::string originOf(std::string_view address);

// True for every spelling of this computer: "localhost" and names ending in
// ".localhost" (any case, with or without a final dot), and IP literals in
// 127.0.0.0/8 or 0.0.0.0/8, ::1 and ::, and those IPv4 addresses written as
// IPv4-mapped or IPv4-compatible IPv6 addresses.
bool isLoopback(std::string_view host);

// The same test for an address in network order (4 bytes, or 16 when `v6`).
bool isLoopbackAddress(const unsigned char* bytes, bool v6);

}  // namespace tessaron::launcher
