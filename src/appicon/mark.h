// The launcher's mark rendered at an exact pixel size, for the page's top bar.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::appicon {

// The mark as a size × size PNG, 8 ≤ size ≤ 1024: the full mark above 32
// pixels, the simplified one at 32 and below.
Result<std::string> MarkPNG(int size);

// The same from a given source PNG, for a picture other than the built-in one.
Result<std::string> renderPNG(std::string_view sourcePNG, int size);

}  // namespace tessaron::appicon
