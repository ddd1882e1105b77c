/*
 * Opens and makes signed JSON envelopes. Opening checks the size, the JSON, the domain, the
 * format, the key id and the base64 before the signature, and hands out the payload only when that
 * last check has passed. Both directions build the signed bytes with EnvelopeMessage, so a change
 * there affects signing and checking alike.
 */
#include "launcher/release/envelope.h"

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/release/crypto.h"

namespace tessaron::launcher {

std::string EnvelopeMessage(int format, std::string_view domain, std::string_view payload) {
  std::string m;
  if (format == 1) {
    m.reserve(domain.size() + payload.size());
    m += domain;
    m += payload;
  } else if (format == 2) {
    m += kEnvelopeV2Prefix;
    m += domain;
    m += sha512(payload);
  }
  return m;
}

Result<OpenedEnvelope> openEnvelope(std::string_view data, const Keys& keys, std::string_view domain, std::size_t limit,
                                    const envelopeErrors& errs) {
  if (data.size() > limit) return failure(withDetail(errs.malformed, "too large"));
  Envelope env;
  if (!json::read(data, env)) return failure(errs.malformed);
  // The domain's only newline must be its last character, which fixes where it ends and the
  // payload begins. The v2 prefix is refused as a domain because a format 1 message could then
  // spell the same bytes as a format 2 one.
  if (domain.empty() || domain.back() != '\n' || domain.find('\n') != domain.size() - 1 || domain == kEnvelopeV2Prefix)
    return failure(errs.malformed);
  if (env.Format != 1 && env.Format != 2) return failure(errs.malformed);
  if (env.Format == 2) {
    // Format 2 is read a second time by the strict reader, and both readings must agree in every
    // field.
    Envelope strict;
    if (!json::StrictJSON(data, strict) || !(strict == env)) return failure(errs.malformed);
  }
  auto key = keys.find(env.KeyID);
  if (key == keys.end()) return failure(errs.unknownKey);
  auto payload = decodeBase64(env.Payload);
  auto signature = decodeBase64(env.Signature);
  if (!payload || !signature || signature->size() != 64) return failure(errs.malformed);
  // A stored key of the wrong length is reported as a bad signature, not as a malformed envelope.
  if (key->second.size() != 32 || !ed25519Verify(key->second, EnvelopeMessage(env.Format, domain, *payload), *signature))
    return failure(errs.badSignature);
  return OpenedEnvelope{std::move(*payload), env.KeyID};
}

Result<std::string> sealEnvelope(int format, std::string_view domain, std::string_view payload, const std::string& keyID,
                                 std::string_view seed) {
  std::string message = EnvelopeMessage(format, domain, payload);
  if (message.empty()) return failure(Error::make("an envelope's format is 1 or 2"));
  auto sig = ed25519Sign(seed, message);
  if (!sig) return failure(Error::make("the private key can't sign"));
  // The ordered type writes the fields in the order they are set here.
  nlohmann::ordered_json j;
  j["format"] = format;
  j["key_id"] = keyID;
  j["payload"] = encodeBase64(payload);
  j["signature"] = encodeBase64(*sig);
  return j.dump() + "\n";
}

}  // namespace tessaron::launcher
