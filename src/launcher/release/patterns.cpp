/*
 * Tests text against fixed patterns, one per kind of identifier; each regex is built on the first
 * call of its function and reused by later calls.
 */
#include "launcher/release/patterns.h"

#include <regex>
#include <string>

namespace tessaron::launcher {

namespace {
// regex_match must consume the whole text, so a valid name inside a longer string fails.
bool match(std::string_view s, const std::regex& r) { return std::regex_match(s.begin(), s.end(), r); }
}  // namespace

bool isKeyID(std::string_view s) {
  static const std::regex r("^[0-9A-Za-z][0-9A-Za-z._-]{0,31}$");
  return match(s, r);
}
bool isChannel(std::string_view s) {
  static const std::regex r("^[a-z][a-z0-9-]{0,23}$");
  return match(s, r);
}
bool isVersion(std::string_view s) {
  static const std::regex r("^[0-9A-Za-z][0-9A-Za-z._+-]{0,63}$");
  return match(s, r);
}
// Upper-case hex digits fail, so a digest must be in lower case.
bool isSHA256Hex(std::string_view s) {
  static const std::regex r("^[0-9a-f]{64}$");
  return match(s, r);
}
bool isGameID(std::string_view s) {
  static const std::regex r("^[a-z][a-z0-9_]{1,31}$");
  return match(s, r);
}
bool isProductID(std::string_view s) {
  static const std::regex r("^pro_[a-z0-9]{1,60}$");
  return match(s, r);
}

}  // namespace tessaron::launcher
