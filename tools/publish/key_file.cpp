/*
 * Makes and reads the files that hold an Ed25519 signing key: a small JSON object with the key's
 * id and its 32-byte seed in base64. The public key isn't in the file; readKey works it out from
 * the seed, so the two can't disagree.
 */
#include "tools/publish/key_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/text.h"
#include "launcher/release/crypto.h"
#include "launcher/release/keys.h"
#include "launcher/release/patterns.h"
#include "platform/files.h"

namespace tessaron::publish {

using launcher::decodeBase64;
using launcher::encodeBase64;

std::string SigningKey::trustedLine() const { return id + ":" + encodeBase64(publicKey); }

namespace {
// Lists the JSON names once, for json::read to fill the members by.
struct KeyFile {
  std::string key_id;
  std::string private_key;
  template <class F>
  void fields(F&& f) {
    f("key_id", key_id);
    f("private_key", private_key);
  }
};
}  // namespace

Result<SigningKey> generateKey(const std::string& id, const std::string& path) {
  if (!launcher::isKeyID(id)) return failure(Error::make(fmt::format("{} is not a key id (1 to 32 letters, digits, . _ -)", quote(id))));
  auto pair = launcher::ed25519Generate();
  if (!pair) return failure(Error::make("no key could be made"));
  nlohmann::ordered_json j{{"key_id", id}, {"private_key", encodeBase64(pair->seed)}};
  std::string text = j.dump(1) + "\n";
  // O_EXCL makes an existing file an error, so a key is never overwritten, and 0600 lets only the
  // owner read it from the moment it exists.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure(platform::systemError("create", path, errno));
  // A write that stops short counts as a failure, and fsync has to succeed before the key is
  // reported as made.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return failure(Error::make("write " + path + ": the key could not be written"));
  return SigningKey{id, pair->seed, pair->publicKey};
}

Result<SigningKey> readKey(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return failure(text.error());
  KeyFile k;
  if (auto r = json::read(*text, k); !r) return failure(Error::make(path + " is not a key file: " + r.error().text()));
  auto seed = decodeBase64(k.private_key);
  if (!seed || seed->size() != 32) return failure(Error::make(path + " does not hold a 32-byte Ed25519 private key"));
  auto pub = launcher::ed25519PublicFromSeed(*seed);
  if (!pub) return failure(Error::make(path + " does not hold a usable key"));
  return SigningKey{k.key_id, *seed, *pub};
}

}  // namespace tessaron::publish
