// Copying an installed version's folder to another place, file by file as
// its install record lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::launcher {

// Copies the version folder `from` into `to` (which must not hold anything
// yet): its folders, every file and link its install record names and the
// record itself, each file flushed to the disk. `copied` is told each
// stretch of bytes as it is written. A cancel answers ErrCancelled; the
// caller removes what was made.
Status copyVersion(const Scope& scope, const std::string& from, const std::string& to, const std::function<void(std::int64_t)>& copied);

}  // namespace tessaron::launcher
