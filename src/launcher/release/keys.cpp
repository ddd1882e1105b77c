/*
 * Reads the list of trusted keys and converts base64 in both directions. ParseKeys cuts the list
 * at commas, checks each id with isKeyID and passes the rest to decodeBase64. One bad entry fails
 * the whole list, with the same error text for each cause.
 */
#include "launcher/release/keys.h"

#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, or -1 outside the alphabet; "=" also gives -1, so padding
// must be handled before the call.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<std::string> decodeBase64(std::string_view s) {
  // Empty text passes and decodes to an empty string.
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      // Padding counts only in the last two places of the final group; elsewhere "=" falls through
      // and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Example: "TWE=" gives 19, 22, 4 and a padded 0, which join into the 24 bits of 'M', 'a' and
    // a zero byte that is not written.
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Bits below the padding must be zero, so that each byte string has one spelling.
    if (pad == 1 && (v[2] & 0x3) != 0) return std::nullopt;
    // Example: "TQ==" decodes to 'M' because Q is 16 and its low four bits are zero; "TR==" has 17
    // there and is refused.
    if (pad == 2 && (v[1] & 0xF) != 0) return std::nullopt;
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char stops a negative char from spreading its sign into the higher
  // bits.
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (bytes.size() - i == 1) {
    // Example: the single byte 0x4D gives the indexes 19 and 16, so "TQ==".
    std::uint32_t n = b(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<Keys> ParseKeys(std::string_view s) {
  const Error bad = Error::make("a trusted key is ID:BASE64 of a 32-byte Ed25519 public key");
  Keys keys;
  while (true) {
    auto comma = s.find(',');
    std::string_view piece = trimSpace(s.substr(0, comma));
    // Empty pieces are skipped, so a trailing comma is fine and an empty list gives an empty map.
    if (!piece.empty()) {
      auto colon = piece.find(':');
      if (colon == std::string_view::npos) return failure(bad);
      std::string id(piece.substr(0, colon));
      if (!isKeyID(id)) return failure(bad);
      auto key = decodeBase64(piece.substr(colon + 1));
      if (!key || key->size() != 32) return failure(bad);
      // When an id occurs twice, the later key replaces the earlier one.
      keys[id] = std::move(*key);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return keys;
}

}  // namespace tessaron::launcher
