// The rules for paths inside a package.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::launcher {

// A clean, relative, slash-separated name of at most 400 bytes with no
// backslash, colon, control character, or empty, "." or ".." part.
Status checkEntryName(std::string_view name);

// Each part is a name Windows keeps as written: no trailing dot or space, and
// no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before its first dot.
Status checkWindowsName(std::string_view name);

// A slash-separated path cleaned by the usual rules: repeated slashes
// collapsed, "." parts dropped, ".." parts resolved ("." for nothing).
std::string cleanSlashPath(std::string_view path);

// An app folder: one entry-name part named NAME.app, at most 64 bytes.
Status checkAppName(std::string_view name);

// Package names are held to the Windows rule in every build: a publisher's
// package must unpack the same way for every player, and a name Windows would
// change is refused wherever it is met.
inline constexpr bool windowsFiles = true;

// Whether files carry permission bits (the execute bit is checked when an
// install is verified): everywhere but Windows.
#if defined(_WIN32)
inline constexpr bool modesApply = false;
#else
inline constexpr bool modesApply = true;
#endif

}  // namespace tessaron::launcher
