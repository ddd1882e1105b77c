/*
 * Checks a publisher's input with the launcher's own types before it is signed. Both signers
 * validate first and then seal under a domain of their own, kReleaseDomain or kCatalogueDomain;
 * readPackageJSON loads the package descriptions that go into a manifest.
 */
#include "tools/publish/release_builder.h"

#include "common/json.h"
#include "launcher/catalogue/catalogue.h"
#include "launcher/errors/errors.h"
#include "launcher/release/envelope.h"
#include "platform/files.h"

namespace tessaron::publish {

Result<std::string> signRelease(const launcher::Manifest& m, const SigningKey& key, int envelopeFormat) {
  if (auto r = m.Validate(); !r) return failure(r.error());
  return launcher::sealEnvelope(envelopeFormat, launcher::kReleaseDomain, launcher::encodeManifest(m), key.id, key.seed);
}

Result<std::string> signCatalogue(std::string_view payload, const SigningKey& key, int envelopeFormat) {
  launcher::Catalogue c;
  if (auto r = json::read(payload, c); !r) return failure(withDetail(launcher::ErrCatalogueMalformed, r.error().text()));
  if (auto r = c.Validate(); !r) return failure(r.error());
  // Passes on the payload as it was given, not a re-encoding of `c`, which exists only for the
  // checks above.
  return launcher::sealEnvelope(envelopeFormat, launcher::kCatalogueDomain, payload, key.id, key.seed);
}

Result<launcher::Package> readPackageJSON(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return failure(text.error());
  launcher::Package p;
  if (auto r = json::read(*text, p); !r) return failure(Error::make(path + ": " + r.error().text()));
  return p;
}

}  // namespace tessaron::publish
