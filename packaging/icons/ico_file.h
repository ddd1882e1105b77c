// Windows icon files (.ico) put together from square RGBA pictures.
#pragma once

#include <string>
#include <vector>

#include "appicon/png_codec.h"
#include "common/error.h"

namespace tessaron::packaging {

// The images of one icon file, each a square picture from 16 to 256 pixels;
// at most one of each size.
Result<std::string> icoFile(const std::vector<appicon::RGBA>& pictures);

}  // namespace tessaron::packaging
