/*
 * Turns address text into URL values with libcurl's URL parser and decides which addresses may be
 * used. parseURL and resolveURL both end in fromHandle, which copies the parts out of the curl
 * handle and drops a host that the written text did not have. resolveAgainst chains the steps:
 * check that the base parses, resolve, apply secureURL, then return the parser's text. The
 * loopback tests work on the host string alone, without a name lookup.
 */
#include "launcher/release/address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "common/text.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl_url_get allocates the string and the caller must release it with curl_free, so it is copied
// first. A missing part and an empty one both come back as "", which is why hasPart asks
// separately.
std::string part(CURLU* h, CURLUPart what, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(h, what, &v, flags) != CURLUE_OK || !v) return {};
  std::string s(v);
  curl_free(v);
  return s;
}

bool hasPart(CURLU* h, CURLUPart what) {
  char* v = nullptr;
  if (curl_url_get(h, what, &v, 0) != CURLUE_OK) return false;
  curl_free(v);
  return true;
}

// The host as written between "//" and the path. The URL parser forgives
// "https:///x" by taking "x" as the host; an address without a host must stay
// without one, so the written form decides whether there is a host at all.
bool writtenWithHost(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || text.compare(colon + 1, 2, "//") != 0) return false;
  std::size_t start = colon + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 literal holds colons of its own, so it is judged before the cut at the port's colon.
  if (!authority.empty() && authority[0] == '[') return authority.size() > 2;
  if (auto c = authority.find(':'); c != std::string::npos) authority.resize(c);
  return !authority.empty();
}

// Tells "https:..." from a relative reference: a character that can't stand in a scheme before the
// first colon, as the slash in "a/b:c", makes it relative.
bool hasScheme(const std::string& s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

Result<URL> fromHandle(CURLU* h, bool written) {
  URL u;
  u.scheme = toLowerASCII(part(h, CURLUPART_SCHEME));
  u.host = part(h, CURLUPART_HOST);
  // The parser keeps the brackets of "[::1]". They go here because inet_pton in isLoopback reads
  // the bare form; originOf puts them back.
  if (u.host.size() >= 2 && u.host.front() == '[' && u.host.back() == ']') u.host = u.host.substr(1, u.host.size() - 2);
  u.port = part(h, CURLUPART_PORT);
  u.hasUser = hasPart(h, CURLUPART_USER);
  u.hasPassword = hasPart(h, CURLUPART_PASSWORD);
  // A password without a name still counts as user information, so secureURL needs to test hasUser
  // alone.
  u.hasUser = u.hasUser || u.hasPassword;
  u.text = part(h, CURLUPART_URL);
  // Only host is cleared; text keeps the parser's form. The empty host is what makes secureURL
  // refuse an https address.
  if (!written) u.host.clear();
  return u;
}

// Lets schemes unknown to libcurl parse, so that secureURL turns them down by the address rule and
// not the parser by a syntax error.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::string URL::redacted() const {
  std::string shown = written.empty() ? text : written;
  if (!hasPassword) return shown;
  // The password is whatever follows the first ":" of the user information,
  // which ends at the authority's last "@".
  auto scheme = shown.find("://");
  if (scheme == std::string::npos) return shown;
  std::size_t start = scheme + 3;
  std::size_t end = shown.find_first_of("/?#", start);
  if (end == std::string::npos) end = shown.size();
  auto at = shown.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return shown;
  auto colon = shown.find(':', start);
  if (colon == std::string::npos || colon > at) return shown;
  return shown.substr(0, colon + 1) + "xxxxx" + shown.substr(at);
}

Result<URL> parseURL(std::string_view s) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return failure(Error::make("out of memory"));
  std::string text(s);
  // c_str() ends at the first NUL for libcurl, so without this check only the front of the address
  // would be parsed.
  if (text.find('\0') != std::string::npos)
    return failure(Error::make(fmt::format("parse {}: invalid control character in URL", quote(s))));
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(s), curl_url_strerror(rc))));
  auto u = fromHandle(h.get(), writtenWithHost(text));
  if (u) u->written = text;
  return u;
}

// The "x:" put before a "//host" reference just supplies the scheme colon that writtenWithHost
// looks for.
Result<URL> resolveURL(std::string_view base, std::string_view ref) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return failure(Error::make("out of memory"));
  std::string b(base), r(ref);
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, b.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(base), curl_url_strerror(rc))));
  if (r.find('\0') != std::string::npos) return failure(Error::make(fmt::format("parse {}: invalid control character in URL", quote(ref))));
  // Setting a URL on a handle that already holds one makes libcurl resolve it against the first,
  // so the base has to be set before this.
  rc = curl_url_set(h.get(), CURLUPART_URL, r.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(ref), curl_url_strerror(rc))));
  // A reference with its own scheme or host is judged as written; a relative one keeps the base's host.
  bool written = hasScheme(r) ? writtenWithHost(r) : r.starts_with("//") ? writtenWithHost("x:" + r) : writtenWithHost(b);
  auto u = fromHandle(h.get(), written);
  // A relative result has no written form of its own; redacted then falls back to text.
  if (u && hasScheme(r)) u->written = r;
  return u;
}

namespace {

// 127.0.0.0/8 and 0.0.0.0/8 (which this computer answers as well).
bool loopbackV4(const unsigned char* a) { return a[0] == 127 || a[0] == 0; }

}  // namespace

bool isLoopbackAddress(const unsigned char* bytes, bool v6) {
  if (!v6) return loopbackV4(bytes);
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;  // ::ffff:a.b.c.d
  bool compat = bytes[10] == 0 && bytes[11] == 0;        // ::a.b.c.d, and :: and ::1
  if (!mapped && !compat) return false;
  if (compat && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0) return bytes[15] <= 1;  // :: and ::1
  return loopbackV4(bytes + 12);
}

std::string originOf(const URL& u) {
  if (u.host.empty()) return {};
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return toLowerASCII(u.scheme + "://" + host + (u.port.empty() ? "" : ":" + u.port));
}

// Every address that fails to parse gives the same empty string, so two empty origins must not be
// taken for a match.
std::string originOf(std::string_view address) {
  auto u = parseURL(address);
  return u ? originOf(*u) : std::string();
}

bool isLoopback(std::string_view host) {
  std::string h = toLowerASCII(host);
  if (!h.empty() && h.back() == '.') h.pop_back();  // "localhost." is the same name
  if (h == "localhost") return true;
  constexpr std::string_view suffix = ".localhost";
  // The size test keeps the bare ".localhost", with no label before it, from matching.
  if (h.size() > suffix.size() && h.ends_with(suffix)) return true;
  // inet_pton does not read a zone, so "::1%lo" is cut to "::1" first.
  if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
  unsigned char buf[16];
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) return isLoopbackAddress(buf, true);
    // inet_aton also reads the short and numeric spellings (127.1, 0x7f.0.0.1, 2130706433).
#ifdef _WIN32
  // Windows' inet_addr reads the same spellings; it can't tell 255.255.255.255
  // from a failure, which is no loopback address either way.
  unsigned long v4 = inet_addr(h.c_str());
  if (v4 != INADDR_NONE) return isLoopbackAddress(reinterpret_cast<const unsigned char*>(&v4), false);
#else
  in_addr v4;
  // s_addr is in network order, so its first byte in memory is the first number of the address on
  // any machine.
  if (inet_aton(h.c_str(), &v4) == 1) return isLoopbackAddress(reinterpret_cast<const unsigned char*>(&v4.s_addr), false);
#endif
  return false;
}

// The scheme can be compared exactly because fromHandle has lower-cased it. Schemes other than
// https and http fall through to the last line, as does http to another computer.
Status secureURL(const URL& u) {
  if (u.scheme == "https") {
    if (u.host.empty() || u.hasUser) return failure(ErrInsecureURL);
    return {};
  }
  if (u.scheme == "http" && !u.hasUser && isLoopback(u.host)) return {};
  return failure(withDetail(ErrInsecureURL, u.redacted()));
}

// The base is parsed once on its own so that its failure gets a different error from the
// reference's. Only the resolved address has to pass secureURL, not the base.
Result<std::string> resolveAgainst(const std::string& base, const std::string& ref) {
  if (auto b = parseURL(base); !b) return failure(withDetail(ErrInsecureURL, b.error().text()));
  auto u = resolveURL(base, ref);
  if (!u) return failure(withDetail(ErrMalformed, u.error().text()));
  if (auto r = secureURL(*u); !r) return failure(r.error());
  return u->text;
}

}  // namespace tessaron::launcher
