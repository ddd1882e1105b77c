// The launcher's program copies: their names beside the program and under
// `self`, the rule that only those copies are ever deleted, and the moves
// that replace a program file without leaving half of one behind.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "launcher/selfupdate/self_host.h"

namespace tessaron::launcher {

// A folder the launcher can't write in; its words tell the player what to do.
struct cantWriteError {
  std::string Dir;
};
Error cantWrite(const std::string& dir);

// The folder a program file lies in, with this system's separators.
std::string programFolder(const std::string& path);
// True when the system's package manager installed the program (its package
// puts a marker at PREFIX/share/tessaron-launcher/installed-by-package for
// PREFIX/bin/tessaron-launcher): the package manager updates it, never the
// launcher itself, whoever runs it.
bool installedByPackage(const std::string& program);
inline constexpr std::string_view kUpdateThePackage = N_("A newer launcher is available: install the newer package to update it.");

// `target` itself, or `program` inside it (an app folder).
std::string runPath(const std::string& target, const std::string& program);
// In the target's folder: a dot, its stem, the tag and its ".exe" (when it has one).
std::string besidePath(const std::string& target, const std::string& tag);
// The kept copy's name for a build, relative to `self`, '/'-separated.
std::string keptName(const std::string& target, std::uint64_t build);
// Whether a record's kept file is "kept/" and a kept copy's name, so that it
// lies in the folder of kept copies.
bool keptFileName(const std::string& file);
// The path of a '/'-separated name relative to `self`.
std::string selfFile(const std::string& root, const std::string& name);

// A copy the launcher made itself: an absolute, clean path whose name is a
// kept copy's (in a folder named `kept`) or a hidden copy beside the program.
bool ownSelfCopy(const std::string& path);
// Removes `path` with what is under it, only when it is an own copy.
void removeSelfCopy(const std::string& path);

// Copies `src` to a fresh `dst` with `mode`, flushed to disk; answers the
// digest of what reached the disk. A failed copy leaves nothing at `dst`.
Result<std::string> copyProgram(const std::string& src, const std::string& dst, unsigned mode);

// Renames `src` over `dst`; with a hand-over by start the running program may
// still hold `dst`, so the rename is retried for a while.
Status replaceFile(const SelfSystem& sys, const std::string& src, const std::string& dst);

// Puts `back` in the target's place. With a hand-over by start the running
// target can't be overwritten: it moves aside to the `.old` copy first and
// comes back when the second move fails.
Status putBack(const SelfSystem& sys, const std::string& back, const std::string& target);

// The digest of a program file (or of an app folder's tree).
Result<std::string> selfHash(const std::string& path);

// The log's words for a failed self-update.
std::string selfWords(const Error& err);

}  // namespace tessaron::launcher
