/*
 * Hands out a view of the embedded notices without copying them.
 */
#include "app/terminal/notices.h"

namespace tessaron::embedded {
extern const std::string_view NOTICES;
}

namespace tessaron::app {
std::string_view noticesText() { return embedded::NOTICES; }
}  // namespace tessaron::app
