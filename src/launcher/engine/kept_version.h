// The version kept to go back to holds only what the current version
// doesn't: its files that differ from the current version's or that the
// current version lacks, and of a changed file only the chunks the current
// one's lacks (delta/kept_chunks.h), with its install record. Going back puts
// the rest back from the version that failed (which is written off) and
// checks the whole against the record before it is switched to, so it needs
// no network and takes the time of a check, not of a download. Where the
// file system shares blocks (reflinks), a whole copy costs nothing and is
// kept whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::launcher {

// What the kept version at `dir` holds on the disk: the bytes of the files of
// its record that are there, and the chunks it keeps.
std::int64_t keptBytes(const std::string& dir);
// The same, less the files the current version at `current` holds exactly
// so (on a file system where a copy shares its blocks).
std::int64_t keptBytesBeyond(const std::string& dir, const std::string& current);

// After an install that copied rather than moved (a package, or while the
// game played): removes from the kept version at `kept` the files and links
// the current version at `current` holds exactly so.
void shrinkKept(const std::string& kept, const std::string& current);

// Where the two versions' chunk indexes are, to make a changed file again
// from the current file and the chunks kept ("" where none was kept).
struct KeptIndexes {
  std::string kept, current;
};

// The problems of the kept version at `kept` (see VerifyKept): what it lacks
// must be in the current version at `current`, exactly or as the file its
// kept chunks and the current file's make again (every chunk of it there).
std::vector<std::string> keptProblems(const std::string& kept, const std::string& current, const KeptIndexes& indexes,
                                      const Scope& scope = Scope());

// Puts back into the kept version at `kept` what it lacks, from `current`
// (moved: the version going is written off; a file kept as chunks made again
// from the current file's chunks and the kept ones), and checks it all
// against its record. When it can't be made whole, what was moved goes back
// (unless `undoOnFailure` is false: a stopped update puts back all it can)
// and the error says why. A version without its install record is left as
// it is.
Status rebuildKept(const Scope& scope, const std::string& kept, const std::string& current, const KeptIndexes& indexes,
                   bool undoOnFailure = true);

}  // namespace tessaron::launcher
