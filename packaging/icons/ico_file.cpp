#include "packaging/icons/ico_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>

namespace tessaron::packaging {

namespace {

// Pictures from this size up are kept as PNG inside the file, which Windows
// reads since Vista; smaller ones as the classic bitmap with its mask, which
// every reader of icons knows.
constexpr int kPNGFrom = 64;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A 32-bit bitmap with its alpha, bottom row first, then the 1-bit mask that
// readers without alpha use: set where the picture is fully transparent.
std::string bitmapImage(const appicon::RGBA& p) {
  const int side = p.width;
  const int maskRow = ((side + 31) / 32) * 4;
  std::string out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(side));
  put32(out, static_cast<std::uint32_t>(side * 2));  // the colours and the mask, one above the other
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(side * side * 4 + maskRow * side));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int row = side - 1; row >= 0; --row) {
    for (int col = 0; col < side; ++col) {
      const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(row) * side + col) * 4];
      out += static_cast<char>(px[2]);
      out += static_cast<char>(px[1]);
      out += static_cast<char>(px[0]);
      out += static_cast<char>(px[3]);
    }
  }
  for (int row = side - 1; row >= 0; --row) {
    std::string bits(static_cast<std::size_t>(maskRow), '\0');
    for (int col = 0; col < side; ++col) {
      if (p.pixels[(static_cast<std::size_t>(row) * side + col) * 4 + 3] == 0) bits[col / 8] |= static_cast<char>(0x80 >> (col % 8));
    }
    out += bits;
  }
  return out;
}

}  // namespace

Result<std::string> icoFile(const std::vector<appicon::RGBA>& pictures) {
  std::set<int> sizes;
  std::vector<std::string> images;
  for (const appicon::RGBA& p : pictures) {
    if (p.width != p.height || p.width < 16 || p.width > 256 || !sizes.insert(p.width).second ||
        p.pixels.size() != static_cast<std::size_t>(p.width) * p.height * 4) {
      return failure(Error::make(fmt::format("ico: a {}x{} picture can't be an icon image here", p.width, p.height)));
    }
    if (p.width < kPNGFrom) {
      images.push_back(bitmapImage(p));
      continue;
    }
    auto png = appicon::encodeRGBA(p);
    if (!png) return failure(png.error());
    images.push_back(std::move(*png));
  }
  std::string out;
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int side = pictures[i].width;
    out += static_cast<char>(side == 256 ? 0 : side);  // 0 stands for 256
    out += static_cast<char>(side == 256 ? 0 : side);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

}  // namespace tessaron::packaging
