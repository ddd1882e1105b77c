/*
 * Builds the whole bitmap file in memory as a string: a 14-byte file header, a 40-byte picture
 * header, then the rows from bottom to top. The sizes are worked out first, because the headers
 * state them before any pixel is written.
 */
#include "packaging/icons/bmp_file.h"

#include <cstdint>

namespace tessaron::packaging {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  // Lowest byte first, whatever the byte order of the machine.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

std::string bmpFile(const appicon::RGBA& p) {
  // A width of 5 needs 15 bytes and gets 16; a width of 164 needs 492 and gets no padding.
  const std::uint32_t row = (static_cast<std::uint32_t>(p.width) * 3 + 3) / 4 * 4;  // rows are padded to 4 bytes
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(p.height);
  std::string out;
  out += "BM";
  put32(out, 14 + 40 + pixels);
  put32(out, 0);
  put32(out, 14 + 40);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(p.width));
  put32(out, static_cast<std::uint32_t>(p.height));  // positive: the bottom row comes first
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);
  put32(out, pixels);
  put32(out, 2835);  // 72 dots per inch
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    std::string line;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4];
      // The file wants blue, green, red; the picture holds red, green, blue, alpha.
      line += static_cast<char>(px[2]);
      line += static_cast<char>(px[1]);
      line += static_cast<char>(px[0]);
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

}  // namespace tessaron::packaging
