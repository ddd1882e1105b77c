// unpack on arbitrary bytes: whatever the archive holds, nothing is written
// outside the destination folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "launcher/transfer/unpack.h"

namespace fs = std::filesystem;
using namespace tessaron::launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id in the name keeps fuzzers running side by side out of each other's folders.
  static const fs::path box = [] {
    fs::path p = fs::temp_directory_path() / ("fuzz-unpack-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  fs::path archive = box / "pkg.tar.gz", dest = box / "dest";
  {
    // The inner block closes the stream, so the whole archive is on disk before unpack opens it.
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::remove_all(dest);
  fs::create_directories(dest);
  Package pkg;
  pkg.Files = 64;
  pkg.UnpackedSize = 1 << 20;
  pkg.Exec = "game";
  (void)unpack(archive.string(), dest.string(), pkg);
  // The box should hold just the archive and the destination, so a file written one level up, as
  // by "../x", shows here.
  for (const auto& e : fs::directory_iterator(box))
    if (e.path() != archive && e.path() != dest) __builtin_trap();  // something escaped the destination
  fs::remove_all(dest);
  return 0;
}
