// What a package may hold, shared by the unpacker and the publishing tool so
// that whatever a publisher packs, the launcher unpacks.
#pragma once

#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

// A link's target: 1 to 400 bytes, no backslash, colon or NUL, not absolute,
// and, resolved against the link's folder, inside the package.
Status checkLink(std::string_view name, std::string_view target);

// The entry-name rule, the Windows name rule and the launcher's own file name,
// with the messages the unpacker gives (without the "unsafe" wrapping).
Status checkPackageName(std::string_view name);

// The folder part of a slash-separated name ("" for a top-level name).
std::string_view folderOf(std::string_view name);

}  // namespace tessaron::launcher
