// Building and signing release files.
#pragma once

#include <map>
#include <string>

#include "common/error.h"
#include "launcher/release/manifest.h"
#include "tools/publish/key_file.h"

namespace tessaron::publish {

// Checks the manifest as the launcher would (same error text), then signs it
// into an envelope of the given format.
Result<std::string> signRelease(const launcher::Manifest& m, const SigningKey& key, int envelopeFormat);

// Checks a catalogue's payload as the launcher would (same error text), then
// signs it into an envelope.
Result<std::string> signCatalogue(std::string_view payload, const SigningKey& key, int envelopeFormat);

// Reads a package description as `pack` prints it.
Result<launcher::Package> readPackageJSON(const std::string& path);

}  // namespace tessaron::publish
