/*
 * Wraps OpenSSL's EVP calls so that callers handle strings of raw bytes and no library objects.
 * The free functions release their keys and contexts through unique_ptr, while Sha256 holds one
 * context from its constructor to its destructor. Private keys are passed as 32-byte seeds, from
 * which the public half is derived on request.
 */
#include "launcher/release/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace tessaron::launcher {

namespace {
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns "" when OpenSSL fails. Empty data still has a full-length digest, so an empty result
// means failure and nothing else.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string rawPublic(EVP_PKEY* k) {
  unsigned char pub[32];
  std::size_t n = sizeof pub;
  // n goes in as the buffer's size and comes back as the length written.
  if (EVP_PKEY_get_raw_public_key(k, pub, &n) != 1 || n != 32) return {};
  return std::string(reinterpret_cast<char*>(pub), n);
}
}  // namespace

// The context sits behind a void pointer, which keeps OpenSSL's types out of the header, so each
// use casts it back. The object owns it; a copy would free it twice.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view data) { update(data.data(), data.size()); }
void Sha256::update(const void* data, std::size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }
std::string Sha256::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n);
  return hexLower(std::string_view(reinterpret_cast<char*>(out), n));
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha512(std::string_view data) { return digest(EVP_sha512(), data); }

std::string hexLower(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char would index outside the table. Example: 0xAB gives
  // 10 and 11, so "ab".
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // The lengths come first because the calls below read 32 key bytes from a bare pointer.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), 32),
           EVP_PKEY_free);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the call
  // fail.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The result is 1 for a match, 0 for a mismatch and may be negative on other errors, so it is
  // compared with 1 and not used as a truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<Ed25519Pair> ed25519Generate() {
  std::string seed = randomBytes(32);
  // randomBytes reports failure as an empty string, which this catches.
  if (seed.size() != 32) return std::nullopt;
  auto pub = ed25519PublicFromSeed(seed);
  if (!pub) return std::nullopt;
  return Ed25519Pair{seed, *pub};
}

std::optional<std::string> ed25519PublicFromSeed(std::string_view seed) {
  if (seed.size() != 32) return std::nullopt;
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), 32), EVP_PKEY_free);
  if (!key) return std::nullopt;
  std::string pub = rawPublic(key.get());
  if (pub.empty()) return std::nullopt;
  return pub;
}

std::optional<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return std::nullopt;
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), 32), EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  unsigned char sig[64];
  std::size_t n = sizeof sig;
  // Ed25519 signs the whole message in one call; OpenSSL offers no piecewise update for it.
  if (EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 || n != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(sig), n);
}

// On failure the result is empty, never partly filled, so callers compare its size with what they
// asked for. n has to fit the int that RAND_bytes takes.
std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return {};
  return out;
}

}  // namespace tessaron::launcher
