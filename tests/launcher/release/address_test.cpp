#include "launcher/release/address.h"

#include <gtest/gtest.h>

#include "launcher/errors/errors.h"

namespace tessaron::launcher {
namespace {

// "" for an address that passes, "bare" for the bare refusal, else the full error text.
std::string judge(const std::string& address) {
  auto u = parseURL(address);
  if (!u) return "parse error";
  auto r = secureURL(*u);
  if (r) return "";
  EXPECT_TRUE(is(r.error(), ErrInsecureURL));
  return r.error().same(ErrInsecureURL) ? "bare" : r.error().text();
}

TEST(AddressRule, Cases) {
  const std::string insecure = ErrInsecureURL.text();
  struct Case {
    std::string address, want;
  } cases[] = {
      {"https://download.tessaron.example/alpha/release.json", ""},
      {"HTTPS://download.tessaron.example/x", ""},
      {"https://user:secret@download.tessaron.example/x", "bare"},
      {"https://user@download.tessaron.example/x", "bare"},
      {"https:///x", "bare"},
      {"http://127.0.0.1/x", ""},
      {"http://127.0.0.1:8080/x", ""},
      {"http://127.9.9.9/x", ""},
      {"http://localhost:1/x", ""},
      {"http://game.localhost/x", ""},
      {"http://[::1]:80/x", ""},
      {"http://LOCALHOST/x", ""},
      {"http://[::ffff:127.0.0.1]:8080/x", ""},
      {"http://example.com", insecure + " (http://example.com)"},
      {"http://example.com/x", insecure + " (http://example.com/x)"},
      {"http://128.0.0.1/x", insecure + " (http://128.0.0.1/x)"},
      {"http://localhost.example.com/x", insecure + " (http://localhost.example.com/x)"},
      {"ftp://download.tessaron.example/x", insecure + " (ftp://download.tessaron.example/x)"},
      {"http://u:secret@127.0.0.1/x", insecure + " (http://u:xxxxx@127.0.0.1/x)"},
      {"file:///etc/passwd", insecure + " (file:///etc/passwd)"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.address), c.want) << c.address;
}

TEST(Loopback, EverySpellingOfThisComputer) {
  for (const char* yes :
       {"localhost",   "a.localhost",    "LOCALHOST", "a.LocalHost",    "localhost.", "127.0.0.1", "127.255.0.3",      "127.1",
        "2130706433",  "0x7f.0.0.1",     "0.0.0.0",   "0.1.2.3",        "::1",        "::",        "::ffff:127.0.0.1", "::FFFF:7f00:1",
        "::127.0.0.1", "::ffff:0.0.0.0", "::1%25lo",  "0:0:0:0:0:0:0:1"})
    EXPECT_TRUE(isLoopback(yes)) << yes;
  for (const char* no : {"xlocalhost", "localhost.example.com", "128.0.0.1", "1.0.0.127", "::2", "::ffff:128.0.0.1", "::ffff:1:7f00:1",
                         "64:ff9b::7f00:1", "fe80::1", "", "[::1]", "example.com"})
    EXPECT_FALSE(isLoopback(no)) << no;
}

TEST(Resolve, RelativeReferencesTakeTheReleaseFilesFolder) {
  struct Case {
    std::string base, ref, want;
  } cases[] = {
      {"https://h.example/alpha/release.json", "pkg/game.tar.gz", "https://h.example/alpha/pkg/game.tar.gz"},
      {"https://h.example/alpha/release.json", "/root.tar.gz", "https://h.example/root.tar.gz"},
      {"https://h.example/alpha/release.json", "../up.tar.gz", "https://h.example/up.tar.gz"},
      {"https://h.example/alpha/release.json", "https://cdn.example/x.tar.gz", "https://cdn.example/x.tar.gz"},
      {"https://h.example/alpha/release.json", "//cdn.example/x.tar.gz", "https://cdn.example/x.tar.gz"},
  };
  for (const auto& c : cases) {
    auto r = resolveURL(c.base, c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->text, c.want) << c.ref;
    EXPECT_TRUE(secureURL(*r)) << c.ref;
  }
  auto noHost = resolveURL("https://h.example/a/r.json", "https:///x");
  ASSERT_TRUE(noHost);
  EXPECT_FALSE(secureURL(*noHost));
  auto plain = resolveURL("https://h.example/a/r.json", "http://other.example/x");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(secureURL(*plain));
}

}  // namespace
}  // namespace tessaron::launcher
