// A publisher's private signing key on disk.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::publish {

struct SigningKey {
  std::string id;
  std::string seed;       // the 32-byte private key
  std::string publicKey;  // 32 bytes

  // "ID:BASE64", the line that goes into the launcher's trusted keys.
  std::string trustedLine() const;
};

// Makes a new key pair and writes it to `path` (mode 0600, never over an existing file).
Result<SigningKey> generateKey(const std::string& id, const std::string& path);
Result<SigningKey> readKey(const std::string& path);

}  // namespace tessaron::publish
