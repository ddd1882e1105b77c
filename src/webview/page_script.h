// The page-side script of the call protocol (page_script.js), built into the
// program.
#pragma once

#include <string_view>

namespace tessaron::webview {

std::string_view pageScript();

}  // namespace tessaron::webview
