// Whether a folder is safe to keep programs in that the player will start:
// no other user of the computer can change it, or any folder above it, so as
// to swap what lies inside; and what the file system that holds it can do.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace tessaron::platform {

// A folder on the way to a path that another user can change.
struct ForeignFolder {
  std::string path;
  bool owned = false;  // it belongs to another user (else others may write in it)
};

// The first folder, from the top down, of `path` with its links resolved,
// that another user can change: one they own, or one they may write in that
// isn't sticky (a sticky folder such as /tmp lets each user change only what
// is their own). Nothing when there is none, or on a system where this isn't
// told by the folders' modes.
std::optional<ForeignFolder> foreignFolderOn(const std::string& path);

// The folder `dir` itself (not followed if a link): a real folder of this
// user's (or the system's) that no other user may write in.
bool privateFolder(const std::string& dir);

// What the file system that holds `path` allows.
struct VolumeFacts {
  bool readOnly = false;
  bool noExec = false;  // programs on it may not be started (mounted noexec)
};
std::optional<VolumeFacts> volumeFacts(const std::string& path);

// What a folder proved unable to keep, by trying: a small file written, its
// execute bit set and read back, a link made and read back, both removed.
enum class FolderLack { None, Writing, ExecuteBits, Links };
FolderLack probeFolder(const std::string& dir);

}  // namespace tessaron::platform
