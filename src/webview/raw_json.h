// Raw JSON texts inside a document: the members of an object and the items of
// an array, each as the exact text the sender wrote, so that a bound function
// reads its arguments with whichever of our JSON rules it needs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaron::webview {

// The items of a JSON array, each as written. A text that is not JSON, or not
// an array, is an error.
Result<std::vector<std::string>> rawItems(std::string_view text);

// The members of a JSON object in document order, names decoded and values as
// written. A text that is not JSON, or not an object, is an error.
Result<std::vector<std::pair<std::string, std::string>>> rawMembers(std::string_view text);

}  // namespace tessaron::webview
