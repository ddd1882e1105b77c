// StrictJSON and the lenient reader on arbitrary bytes, into an envelope.
#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "launcher/release/envelope.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  launcher::Envelope strict, lenient;
  bool s = static_cast<bool>(json::StrictJSON(in, strict));
  bool l = static_cast<bool>(json::read(in, lenient));
  if (s && !l) __builtin_trap();  // what the strict reading takes, the lenient one takes too
  return 0;
}
