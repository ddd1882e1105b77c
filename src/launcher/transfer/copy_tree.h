// Copying a game's folder of versions to another disk as it is: every folder,
// file and link below it, whoever made them (what the game wrote beside its
// own files, its saves and settings, comes along), and checking the copy.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::launcher {

// The bytes the regular files below `dir` hold, links not followed.
std::int64_t treeBytes(const std::string& dir);

// Copies everything below `from` into `to` (which must not hold any of it
// yet): folders, files (each opened without following a link or waiting on
// it, flushed to the disk) and links as links. A pipe, a device or a socket
// holds no bytes to carry: it is left out and named in `leftOut`. Names
// starting with `skipPrefix` at the top are the launcher's own leftovers and
// are not copied. `copied` is told each stretch of bytes as it is written.
// A cancel answers ErrCancelled; the caller removes what was made.
Status copyTree(const Scope& scope, const std::string& from, const std::string& to, const std::string& skipPrefix,
                const std::function<void(std::int64_t)>& copied, std::vector<std::string>& leftOut);

// Every regular file below `from`, but those named in `checkedElsewhere`
// (paths relative to `from`, with '/'), has exactly its bytes at the same
// place below `to`; else the first that doesn't.
Status sameBytes(const Scope& scope, const std::string& from, const std::string& to, const std::string& skipPrefix,
                 const std::set<std::string>& checkedElsewhere);

}  // namespace tessaron::launcher
