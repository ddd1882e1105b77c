// Files and folders, done so that a crash at any moment leaves whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::platform {

// The error for a missing file, matched by callers that treat absence as empty.
inline const Error ErrNotExist = Error::make("file does not exist");

// A write that found the disk (or the user's quota) full.
inline const Error ErrDiskFull = Error::make("no space left on the disk");

// The file system refused for want of rights.
inline const Error ErrPermission = Error::make("permission denied");

// An error from the system, in the form "open PATH: No such file or directory";
// a missing file also matches ErrNotExist, a full disk ErrDiskFull, a refusal
// of rights ErrPermission.
Error systemError(std::string_view op, std::string_view path, int err);

// A path that names a pipe, a device, a folder or a socket where a file
// is wanted.
inline const Error ErrNotRegular = Error::make("not a regular file");

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY with O_APPEND and
// O_CREAT) without waiting on it, and answers the descriptor only when it is
// a regular file: a pipe planted at the name would otherwise hold the open
// (or the first read) for ever.
Result<int> openRegularFile(const std::string& path, int flags, unsigned mode = 0);

// Reads a regular file, at most `limit` + 1 bytes of it: a caller that gets
// more than `limit` knows the file is too large without holding all of it.
Result<std::string> readFile(const std::string& path, std::size_t limit = SIZE_MAX);

// Creates the folder and its parents with the given permissions.
Status makeDirs(const std::string& path, unsigned mode = 0755);

// A name beside `path` for a file on its way there, "NAME.tmp-PID-N", of
// this process alone: two launchers (or two tasks) writing the same file at
// once never write into, or move, each other's half-written copy.
std::string tempNameFor(const std::string& path);

// Removes the files in `dir` named as tempNameFor names them whose process
// no longer runs: writes cut short by a kill or a crash, which no one else
// will finish or remove.
void removeStaleTemps(const std::string& dir);

// Writes a fresh temporary file beside `path` (tempNameFor, with `mode`),
// flushes it to disk, closes it, moves it over `path` and flushes the folder,
// so a reader sees the old file or the new one and the move survives a
// power cut. A failed write removes its temporary file.
Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode = 0644);

// Makes the open file `to` share the blocks of the open file `from` (a
// reflink: no bytes copied) where the file system can; false where it can't
// and the caller copies.
bool cloneFile(int from, int to);

// Whether files in the folder `dir` can share their blocks (reflinks), tried
// with two small files made and removed there.
bool clonesFiles(const std::string& dir);

// Flushes a folder's entries (after a rename or create inside it).
Status syncDir(const std::string& path);

Status renameFile(const std::string& from, const std::string& to);

bool exists(const std::string& path);

std::string joinPath(std::string_view a, std::string_view b);

// The bytes free to this user on the file system that holds `path`.
Result<std::uint64_t> freeSpace(const std::string& path);

// Whether two existing paths are on one file system, so a rename moves
// between them; false when either can't be examined.
bool sameVolume(const std::string& a, const std::string& b);

// The path made absolute against the working folder, with "." and ".."
// parts and repeated separators removed.
Result<std::string> absolutePath(const std::string& path);

// Creates a new file (failing when anything is at the name, a link included)
// that only this user can read and write: mode 0600, and on Windows an access
// list for the user and the system alone. Answers a descriptor for writing.
Result<int> createPrivateFile(const std::string& path);

// A path for std::filesystem from the program's UTF-8 text, and back again.
// Windows' standard library would read a plain string in the code page.
inline std::filesystem::path fsPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}
inline std::string fsText(const std::filesystem::path& p) {
#ifdef _WIN32
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

// What a check of an installed file needs, the last step of the path not
// followed when it is a link; nothing when the path can't be examined.
struct FileFacts {
  bool regular = false;  // not a folder, link, device, pipe or socket
  std::int64_t size = 0;
  bool executable = false;  // the owner may run it (always on Windows)
};
std::optional<FileFacts> fileFacts(const std::string& path);

// A symbolic link's target as the system keeps it; nothing when the path is
// not a link that can be read.
std::optional<std::string> readLink(const std::string& path);

}  // namespace tessaron::platform
