#include "launcher/release/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "common/text.h"
#include "launcher/errors/errors.h"

namespace tessaron::launcher {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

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
  if (!authority.empty() && authority[0] == '[') return authority.size() > 2;
  if (auto c = authority.find(':'); c != std::string::npos) authority.resize(c);
  return !authority.empty();
}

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
  if (u.host.size() >= 2 && u.host.front() == '[' && u.host.back() == ']') u.host = u.host.substr(1, u.host.size() - 2);
  u.port = part(h, CURLUPART_PORT);
  u.hasUser = hasPart(h, CURLUPART_USER);
  u.hasPassword = hasPart(h, CURLUPART_PASSWORD);
  u.hasUser = u.hasUser || u.hasPassword;
  u.text = part(h, CURLUPART_URL);
  if (!written) u.host.clear();
  return u;
}

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::string URL::redacted() const {
  if (!hasPassword) return text;
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return text;
  curl_url_set(h.get(), CURLUPART_PASSWORD, "xxxxx", 0);
  return part(h.get(), CURLUPART_URL);
}

Result<URL> parseURL(std::string_view s) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return failure(Error::make("out of memory"));
  std::string text(s);
  if (text.find('\0') != std::string::npos)
    return failure(Error::make(fmt::format("parse {}: invalid control character in URL", quote(s))));
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(s), curl_url_strerror(rc))));
  return fromHandle(h.get(), writtenWithHost(text));
}

Result<URL> resolveURL(std::string_view base, std::string_view ref) {
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return failure(Error::make("out of memory"));
  std::string b(base), r(ref);
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, b.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(base), curl_url_strerror(rc))));
  if (r.find('\0') != std::string::npos) return failure(Error::make(fmt::format("parse {}: invalid control character in URL", quote(ref))));
  rc = curl_url_set(h.get(), CURLUPART_URL, r.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return failure(Error::make(fmt::format("parse {}: {}", quote(ref), curl_url_strerror(rc))));
  // A reference with its own scheme or host is judged as written; a relative one keeps the base's host.
  bool written = hasScheme(r) ? writtenWithHost(r) : r.starts_with("//") ? writtenWithHost("x:" + r) : writtenWithHost(b);
  return fromHandle(h.get(), written);
}

std::string originOf(const URL& u) {
  if (u.host.empty()) return {};
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  return toLowerASCII(u.scheme + "://" + host + (u.port.empty() ? "" : ":" + u.port));
}

std::string originOf(std::string_view address) {
  auto u = parseURL(address);
  return u ? originOf(*u) : std::string();
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  constexpr std::string_view suffix = ".localhost";
  if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) return true;
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    for (int i = 0; i < 15; ++i)
      if (buf[i] != 0) return false;
    return buf[15] == 1;
  }
  return false;
}

Status secureURL(const URL& u) {
  if (u.scheme == "https") {
    if (u.host.empty() || u.hasUser) return failure(ErrInsecureURL);
    return {};
  }
  if (u.scheme == "http" && !u.hasUser && isLoopback(u.host)) return {};
  return failure(withDetail(ErrInsecureURL, u.redacted()));
}

Result<std::string> resolveAgainst(const std::string& base, const std::string& ref) {
  if (auto b = parseURL(base); !b) return failure(withDetail(ErrInsecureURL, b.error().text()));
  auto u = resolveURL(base, ref);
  if (!u) return failure(withDetail(ErrMalformed, u.error().text()));
  if (auto r = secureURL(*u); !r) return failure(r.error());
  return u->text;
}

}  // namespace tessaron::launcher
