// ParseKeys on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "launcher/release/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto keys = tessaron::launcher::ParseKeys(in);
  if (keys)
    for (const auto& [id, key] : *keys)
      if (key.size() != 32 || id.empty() || id.size() > 32) __builtin_trap();
  // Decoding must refuse text that encoding would not produce. "QQ==" and "QR==" differ just in
  // unused bits, so accepting both would break this.
  auto decoded = tessaron::launcher::decodeBase64(in);
  if (decoded && tessaron::launcher::encodeBase64(*decoded) != in) __builtin_trap();  // one spelling per byte string
  return 0;
}
