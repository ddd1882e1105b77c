// Digests, Ed25519 signatures and random bytes, through OpenSSL's libcrypto.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::launcher {

std::string sha256(std::string_view data);  // 32 raw bytes
std::string sha512(std::string_view data);  // 64 raw bytes
std::string hexLower(std::string_view bytes);

// A SHA-256 computed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  void update(const void* data, std::size_t n);
  std::string hex();  // lower-case hex of the digest; the object is spent afterwards

 private:
  void* ctx_;
};

// RFC 8032 Ed25519 (no pre-hashing, no context).
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

struct Ed25519Pair {
  std::string seed;       // the 32-byte private key
  std::string publicKey;  // 32 bytes
};
std::optional<Ed25519Pair> ed25519Generate();
std::optional<std::string> ed25519PublicFromSeed(std::string_view seed);
std::optional<std::string> ed25519Sign(std::string_view seed, std::string_view message);

// Bytes from the system's secure random source.
std::string randomBytes(std::size_t n);

}  // namespace tessaron::launcher
