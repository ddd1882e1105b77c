/*
 * Recognises a picture by its leading signature bytes and packs it, with that type, into a base64
 * data: address.
 */
#include "window/picture_type.h"

#include "launcher/release/keys.h"

namespace tessaron::window {

std::string_view pictureType(std::string_view b) {
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF length and are skipped; the comparison ends at byte 13, hence 14.
  if (b.size() >= 14 && b.starts_with("RIFF") && b.substr(8, 6) == "WEBPVP") return "image/webp";
  return {};
}

std::string pictureAddress(std::string_view bytes) {
  auto type = pictureType(bytes);
  if (type.empty()) return {};
  return "data:" + std::string(type) + ";base64," + launcher::encodeBase64(bytes);
}

}  // namespace tessaron::window
