// Windows bitmap files (.bmp), as the installer's pictures are read.
#pragma once

#include <string>

#include "appicon/png_codec.h"

namespace tessaron::packaging {

// A 24-bit bitmap file of an opaque picture (its alpha is not kept).
std::string bmpFile(const appicon::RGBA& picture);

}  // namespace tessaron::packaging
