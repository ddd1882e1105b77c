#include "launcher/release/envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/errors/errors.h"
#include "launcher/release/crypto.h"

namespace tessaron::launcher {
namespace {

struct Signer {
  Ed25519Pair pair = *ed25519Generate();
  Keys keys() const { return {{"alpha-1", pair.publicKey}}; }
};

const envelopeErrors kRelease{ErrMalformed, ErrUnknownKey, ErrBadSignature};

std::string envelopeJSON(int format, const std::string& keyID, std::string_view payload, std::string_view signature,
                         const std::string& extra = "") {
  return "{\"format\":" + std::to_string(format) + ",\"key_id\":\"" + keyID + "\",\"payload\":\"" + encodeBase64(payload) +
         "\",\"signature\":\"" + encodeBase64(signature) + "\"" + extra + "}";
}

std::string sign(const Signer& s, int format, std::string_view domain, std::string_view payload) {
  return *ed25519Sign(s.pair.seed, EnvelopeMessage(format, domain, payload));
}

Error openErr(std::string_view data, const Keys& keys, std::size_t limit = kReleaseLimit) {
  auto r = openEnvelope(data, keys, kReleaseDomain, limit, kRelease);
  EXPECT_FALSE(r) << "opened";
  return r ? Error::make("opened") : r.error();
}

TEST(EnvelopeMessage, BytesForEachFormat) {
  EXPECT_EQ(EnvelopeMessage(1, kCatalogueDomain, "{}"), "morvale-catalogue-v1\n{}");
  std::string m2 = EnvelopeMessage(2, kReleaseDomain, "{}");
  EXPECT_EQ(m2.size(), 112u);
  EXPECT_EQ(m2.substr(0, 48), "morvale-envelope-v2\nmorvale-release-manifest-v1\n");
  EXPECT_EQ(m2.substr(48), sha512("{}"));
  EXPECT_EQ(EnvelopeMessage(2, kCatalogueDomain, "x").size(), 105u);
  EXPECT_EQ(EnvelopeMessage(3, kReleaseDomain, "x"), "");
  EXPECT_EQ(EnvelopeMessage(0, kReleaseDomain, "x"), "");
}

TEST(OpenEnvelope, GoodEnvelopesOfBothFormats) {
  Signer s;
  for (int format : {1, 2}) {
    std::string payload = R"({"hello": "world"})";
    auto r = openEnvelope(envelopeJSON(format, "alpha-1", payload, sign(s, format, kReleaseDomain, payload)), s.keys(), kReleaseDomain,
                          kReleaseLimit, kRelease);
    ASSERT_TRUE(r) << format << ": " << r.error().text();
    EXPECT_EQ(r->payload, payload);
    EXPECT_EQ(r->keyID, "alpha-1");
  }
  auto sealed = sealEnvelope(2, kReleaseDomain, "payload", "alpha-1", s.pair.seed);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(openEnvelope(*sealed, s.keys(), kReleaseDomain, kReleaseLimit, kRelease));
}

TEST(OpenEnvelope, SizeLimit) {
  Signer s;
  std::string payload = "x";
  std::string env = envelopeJSON(1, "alpha-1", payload, sign(s, 1, kReleaseDomain, payload));
  std::string padded = env + std::string(100, ' ');
  EXPECT_TRUE(openEnvelope(padded, s.keys(), kReleaseDomain, padded.size(), kRelease)) << "exactly the limit is read";
  Error big = openErr(padded, s.keys(), padded.size() - 1);
  EXPECT_TRUE(is(big, ErrMalformed));
  EXPECT_EQ(big.text(), ErrMalformed.text() + " (too large)");
}

TEST(OpenEnvelope, FormatTwoIsStrictFormatOneIsNot) {
  Signer s;
  std::string payload = "{}";
  EXPECT_TRUE(openEnvelope(envelopeJSON(1, "alpha-1", payload, sign(s, 1, kReleaseDomain, payload), ",\"note\":\"x\""), s.keys(),
                           kReleaseDomain, kReleaseLimit, kRelease));
  std::string sig2 = sign(s, 2, kReleaseDomain, payload);
  std::string good2 = envelopeJSON(2, "alpha-1", payload, sig2);
  struct Case {
    std::string what, data;
  } cases[] = {
      {"extra name", envelopeJSON(2, "alpha-1", payload, sig2, ",\"note\":\"x\"")},
      {"second object", good2 + "{}"},
      {"stray characters", good2 + " x"},
      {"duplicate that differs in strict reading", R"({"format":2,"FORMAT":2,"key_id":"alpha-1"})"},
  };
  for (const auto& c : cases) EXPECT_TRUE(is(openErr(c.data, s.keys()), ErrMalformed)) << c.what;
  EXPECT_TRUE(openEnvelope(good2 + " \n\t\n", s.keys(), kReleaseDomain, kReleaseLimit, kRelease)) << "white space after is fine";
}

TEST(OpenEnvelope, EachCheckInItsOrder) {
  Signer s;
  Signer other;
  std::string payload = R"({"a":1})";
  std::string sig = sign(s, 2, kReleaseDomain, payload);
  std::string shortSig = sig.substr(0, 63), longSig = sig + "x";
  struct Case {
    std::string what, data;
    Error want;
  } cases[] = {
      {"format 3", envelopeJSON(3, "alpha-1", payload, sig), ErrMalformed},
      {"format 0", envelopeJSON(0, "alpha-1", payload, sig), ErrMalformed},
      {"not JSON", "not json", ErrMalformed},
      {"format as text", R"({"format":"2","key_id":"alpha-1"})", ErrMalformed},
      {"unknown key before base64", R"({"format":2,"key_id":"nobody","payload":"!!!","signature":"???"})", ErrUnknownKey},
      {"key id matched exactly", envelopeJSON(2, "ALPHA-1", payload, sig), ErrUnknownKey},
      {"63-byte signature", envelopeJSON(2, "alpha-1", payload, shortSig), ErrMalformed},
      {"65-byte signature", envelopeJSON(2, "alpha-1", payload, longSig), ErrMalformed},
      {"payload not base64", R"({"format":2,"key_id":"alpha-1","payload":"e30","signature":")" + encodeBase64(sig) + "\"}", ErrMalformed},
      {"another key's signature", envelopeJSON(2, "alpha-1", payload, sign(other, 2, kReleaseDomain, payload)), ErrBadSignature},
      {"signed for the catalogue", envelopeJSON(2, "alpha-1", payload, sign(s, 2, kCatalogueDomain, payload)), ErrBadSignature},
      {"signed as format 1", envelopeJSON(2, "alpha-1", payload, sign(s, 1, kReleaseDomain, payload)), ErrBadSignature},
      {"one payload byte changed", envelopeJSON(2, "alpha-1", R"({"a":2})", sig), ErrBadSignature},
  };
  for (const auto& c : cases) {
    Error e = openErr(c.data, s.keys());
    EXPECT_TRUE(e.same(c.want)) << c.what << ": " << e.text();
  }
  Keys shortKey{{"alpha-1", std::string(31, 'k')}};
  EXPECT_TRUE(openErr(envelopeJSON(2, "alpha-1", payload, sig), shortKey).same(ErrBadSignature));
  EXPECT_TRUE(openErr(envelopeJSON(2, "alpha-1", payload, sig), Keys{}).same(ErrUnknownKey));
}

TEST(OpenEnvelope, DomainStringsAreChecked) {
  Signer s;
  std::string payload = "{}";
  for (std::string domain : {std::string(kEnvelopeV2Prefix), std::string("no-line-feed"), std::string("two\nlines\n"), std::string()}) {
    auto r = openEnvelope(envelopeJSON(1, "alpha-1", payload, sign(s, 1, domain, payload)), s.keys(), domain, kReleaseLimit, kRelease);
    ASSERT_FALSE(r) << domain;
    EXPECT_TRUE(r.error().same(ErrMalformed)) << domain;
  }
}

}  // namespace
}  // namespace tessaron::launcher
