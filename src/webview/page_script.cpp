/*
 * Hands out the embedded page script as a view, without copying.
 */
#include "webview/page_script.h"

namespace tessaron::embedded {
extern const std::string_view PAGE_SCRIPT;
}

namespace tessaron::webview {

std::string_view pageScript() { return embedded::PAGE_SCRIPT; }

}  // namespace tessaron::webview
