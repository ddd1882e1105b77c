// Trusted Ed25519 public keys, by key id.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

// Key id → the 32 bytes of an Ed25519 public key.
using Keys = std::map<std::string, std::string>;

// Reads the comma-separated "ID:BASE64" list the program is built with.
Result<Keys> ParseKeys(std::string_view s);

// Standard base64 (RFC 4648 alphabet, padding required). Line breaks or any
// other character outside the alphabet are refused rather than skipped: a
// signed file is one line of JSON, and accepting two spellings of the same
// bytes would only widen what an attacker can send.
std::optional<std::string> decodeBase64(std::string_view s);
std::string encodeBase64(std::string_view bytes);

}  // namespace tessaron::launcher
