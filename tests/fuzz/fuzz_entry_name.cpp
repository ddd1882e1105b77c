// checkEntryName on arbitrary text: an accepted name never leaves its folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/release/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (tessaron::launcher::checkEntryName(in)) {
    if (in.empty() || in[0] == '/' || in.find('\\') != std::string_view::npos || in.find(':') != std::string_view::npos) __builtin_trap();
    // The added slashes make the first and last parts look like middle ones, so three searches
    // cover all positions: "a/.." becomes "/a/../" and is caught by "/../", and "a/" becomes
    // "/a//".
    std::string padded = "/" + std::string(in) + "/";
    if (padded.find("/../") != std::string::npos || padded.find("/./") != std::string::npos || padded.find("//") != std::string::npos)
      __builtin_trap();
  }
  (void)tessaron::launcher::checkWindowsName(in);
  return 0;
}
