/*
 * Tells whether users other than this one and root could change what lies at a path, and what a
 * folder's filesystem allows. foreignFolderOn checks each folder from the root down, while
 * privateFolder judges a single one more strictly; both rest on the owner and the write bits.
 * volumeFacts reads the mount's flags, and probeFolder finds out the rest by making a file and a
 * link.
 */
#include "platform/folder_safety.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

namespace tessaron::platform {

namespace {

bool ownOrSystem(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// A group only this user is in: the user's own group, as most systems make
// one for each user, with no one else named in it.
bool privateGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buf(16384);
  struct group g {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) != 0 || !found) return false;
  struct passwd pw {};
  struct passwd* me = nullptr;
  std::vector<char> pbuf(16384);
  std::string myName;
  // When the name can't be read it stays empty, and then a single named member makes the group
  // count as shared.
  if (::getpwuid_r(::geteuid(), &pw, pbuf.data(), pbuf.size(), &me) == 0 && me) myName = me->pw_name;
  for (char** m = found->gr_mem; m && *m; ++m)
    if (myName != *m) return false;
  return true;
}

// Mode 0775 passes when the group is the user's own; 0777 does not, whatever the group.
bool othersMayWrite(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !privateGroup(st.st_gid);
}

}  // namespace

std::optional<ForeignFolder> foreignFolderOn(const std::string& path) {
  // A folder not made yet is judged by the nearest one that is.
  std::string at = path;
  std::optional<std::string> real;
  while (!(real = realPath(at))) {
    auto slash = at.find_last_of('/');
    if (slash == std::string::npos || at == "/") return std::nullopt;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  std::string walked;
  std::string_view rest = *real;
  // Checks "/home/u" as "/", "/home" and "/home/u". The folders above matter because whoever may
  // write one can rename what is in it and put something else there.
  for (;;) {
    std::string dir = walked.empty() ? "/" : walked;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    // The sticky bit, as on /tmp, keeps others from renaming or deleting entries that aren't
    // theirs, so such a folder passes.
    if (othersMayWrite(st) && !(st.st_mode & S_ISVTX)) return ForeignFolder{dir, false};
    // An owner can change the mode at will, so another user's folder counts even if its bits let
    // no one else write.
    if (!ownOrSystem(st.st_uid)) return ForeignFolder{dir, true};
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    auto next = rest.find('/');
    walked += "/" + std::string(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
}

// The sticky bit excuses nothing here, and a link to a folder answers false.
bool privateFolder(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ownOrSystem(st.st_uid) && !othersMayWrite(st);
}

std::optional<VolumeFacts> volumeFacts(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return VolumeFacts{(st.f_flag & ST_RDONLY) != 0, (st.f_flag & ST_NOEXEC) != 0};
}

// Answers the first lack found, in the order writing, execute bits, links. The mode and the link
// are read back, since a filesystem may report success without keeping them.
FolderLack probeFolder(const std::string& dir) {
  static std::atomic<unsigned> n{0};
  std::string base = joinPath(dir, ".tessaron-probe-" + std::to_string(::getpid()) + "-" + std::to_string(n.fetch_add(1)));
  std::string link = base + ".link";
  int fd = ::open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return FolderLack::Writing;
  bool wrote = ::write(fd, "#!", 2) == 2;
  ::close(fd);
  FolderLack lack = FolderLack::None;
  struct stat st {};
  if (!wrote) {
    lack = FolderLack::Writing;
  } else if (::chmod(base.c_str(), 0755) != 0 || ::lstat(base.c_str(), &st) != 0 || (st.st_mode & 0111) != 0111) {
    lack = FolderLack::ExecuteBits;
  } else if (::symlink(".", link.c_str()) != 0) {
    lack = FolderLack::Links;
  } else {
    auto back = readLink(link);
    if (!back || *back != ".") lack = FolderLack::Links;
  }
  ::unlink(link.c_str());
  ::unlink(base.c_str());
  return lack;
}

}  // namespace tessaron::platform
