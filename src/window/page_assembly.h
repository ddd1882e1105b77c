// The launcher's page as one document: fonts, style sheet, script, logo and
// the mark inlined, so that it needs nothing from outside.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::window {

// The script's files, in the order they are joined into the page's one
// script: the catalogues first, the start last.
extern const std::string_view pageScriptFiles[11];

// Reads one of the page's files by its name in the page folder.
using PageReader = std::function<Result<std::string_view>(std::string_view name)>;
// Renders the launcher's mark as a PNG of the given size.
using MarkRenderer = std::function<Result<std::string>(int size)>;

// The assembled page, built from the embedded files on the first call and
// kept, with its error, for every later call.
const Result<std::string>& Page();

// Assembles the page from the given files and mark.
Result<std::string> buildPage(const PageReader& read, const MarkRenderer& mark);

// The page with the state it draws first written into it (`state` as
// encode(PageState) gives it, safe inside a script), so the library is drawn
// without a call to the launcher first.
std::string withFirstState(std::string page, std::string_view state);

}  // namespace tessaron::window
