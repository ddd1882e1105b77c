// readIndex on arbitrary bytes, plain and as a zstd frame: the index comes
// from a store the signature only vouches for by digest, and its names,
// sizes and counts are held to the package before anything is fetched.
#include <cstddef>
#include <cstdint>

#include "launcher/delta/chunk_index.h"

using namespace tessaron::launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Package pkg;
  pkg.Files = 3;
  pkg.UnpackedSize = 1 << 20;
  pkg.Exec = "bin/game";
  (void)delta::readIndex(in, pkg);
  if (size < 4096) (void)delta::readIndex(delta::packIndex(in), pkg);
  return 0;
}
