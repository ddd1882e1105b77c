// Signed envelopes: a document as base64 text with an Ed25519 signature over
// a domain string and the document, and the id of the key that made it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "launcher/release/keys.h"

namespace tessaron::launcher {

inline constexpr std::string_view kReleaseDomain = "morvale-release-manifest-v1\n";
inline constexpr std::string_view kCatalogueDomain = "morvale-catalogue-v1\n";
inline constexpr std::string_view kEnvelopeV2Prefix = "morvale-envelope-v2\n";
inline constexpr std::size_t kReleaseLimit = 1048576;
inline constexpr std::size_t kCatalogueLimit = 262144;

struct Envelope {
  int Format = 0;
  std::string KeyID;
  std::string Payload;    // standard base64
  std::string Signature;  // standard base64 of 64 bytes

  template <class F>
  void fields(F&& f) {
    f("format", Format);
    f("key_id", KeyID);
    f("payload", Payload);
    f("signature", Signature);
  }
  bool operator==(const Envelope&) const = default;
};

// The three errors an envelope check reports, given by the caller.
struct envelopeErrors {
  Error malformed, unknownKey, badSignature;
};

// The bytes that are signed: format 1 is the domain then the payload; format 2
// is the v2 prefix, the domain and the payload's SHA-512. Empty for other formats.
std::string EnvelopeMessage(int format, std::string_view domain, std::string_view payload);

struct OpenedEnvelope {
  std::string payload;
  std::string keyID;
};

Result<OpenedEnvelope> openEnvelope(std::string_view data, const Keys& keys, std::string_view domain, std::size_t limit,
                                    const envelopeErrors& errs);

// Signs a payload into an envelope's JSON text (for the publishing tool and tests).
Result<std::string> sealEnvelope(int format, std::string_view domain, std::string_view payload, const std::string& keyID,
                                 std::string_view seed);

}  // namespace tessaron::launcher
