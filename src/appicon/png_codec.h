// PNG reading and writing for the mark renderer, over libpng.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::appicon {

// A picture of 8-bit RGBA pixels (not premultiplied), row by row.
struct RGBA {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Decodes a PNG that is an 8-bit RGBA picture in the file itself; any other
// kind (grey, palette, no alpha, 16-bit) is refused rather than converted, so
// the renderer works only from the pictures it was made for.
Result<RGBA> decodeRGBA(std::string_view png);

// Encodes with libpng's best compression.
Result<std::string> encodeRGBA(const RGBA& picture);

}  // namespace tessaron::appicon
