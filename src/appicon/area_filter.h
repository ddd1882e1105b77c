// Exact area averaging of premultiplied colour, in integers.
#pragma once

#include <cstdint>
#include <vector>

#include "appicon/png_codec.h"

namespace tessaron::appicon {

// One pixel with its colour multiplied by its 8-bit alpha (r = R·A) and its
// alpha multiplied by 255, so every channel runs from 0 to 255·255.
struct Premul {
  std::int64_t r = 0, g = 0, b = 0, a = 0;
};

// A square picture whose pixels are read as premultiplied values. The 8-bit
// pixels are kept as they are and multiplied when read: the same numbers, in
// a quarter of the memory of 64-bit channels, which matters for a 757-pixel
// source decoded at every start.
struct Square {
  int side = 0;
  std::vector<std::uint8_t> rgba;  // side * side * 4, not premultiplied

  Premul at(int row, int column) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(row) * side + column) * 4];
    const std::int64_t a = p[3];
    return Premul{p[0] * a, p[1] * a, p[2] * a, a * 255};
  }
};

// The source pixel `j` covers `w` of one output pixel along an axis, in units
// where a source pixel is the output size long and an output pixel the source
// side long.
struct Span {
  int j = 0;
  std::int64_t w = 0;
};

// The picture as a Square; it must be square.
Square premultiply(RGBA picture);

// The spans of every output index along one axis; rows and columns share them.
std::vector<std::vector<Span>> spans(int side, int size);

// The source scaled to size × size (larger or smaller), back in 8-bit RGBA;
// pixels with no alpha are transparent black.
RGBA shrink(const Square& source, int size);

}  // namespace tessaron::appicon
