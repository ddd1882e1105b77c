// OpenRelease on arbitrary bytes, and Validate on any payload that reads, so
// the manifest rules see inputs no signature would let through.
#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "fuzz/fuzz_keys.h"
#include "launcher/release/manifest.h"

using namespace tessaron;
using namespace tessaron::launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)OpenRelease(in, fuzzKeys());
  Manifest m;
  if (json::read(in, m)) (void)m.Validate();
  return 0;
}
