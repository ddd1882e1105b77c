#include "platform/files.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
#include <winioctl.h>
// clang-format on

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <vector>

#include "platform/windows/wide.h"

namespace tessaron::platform {

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text = fmt::format("{} {}: {}", op, path, std::strerror(err));
  // The common causes are wrapped around shared error values, so a caller can test for the kind of
  // failure without reading the text.
  if (err == ENOENT) return Error::wrap(std::move(text), ErrNotExist);
  if (err == ENOSPC) return Error::wrap(std::move(text), ErrDiskFull);
  if (err == EACCES || err == EPERM) return Error::wrap(std::move(text), ErrPermission);
  return Error::make(std::move(text));
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  // Either separator counts as already present: "C:\games" and "a" give "C:\games/a", while
  // "C:\games\" gets no second one.
  if (out.back() != '/' && out.back() != '\\') out += '/';
  out += b;
  return out;
}

Result<int> openRegularFile(const std::string& path, int flags, unsigned mode) {
  // Binary mode stops the C library from translating line ends, and O_NOINHERIT keeps the
  // descriptor out of started programs. Of the mode, just the owner's read and write bits are
  // passed on.
  int fd = ::_wopen(wide(path).c_str(), flags | O_BINARY | O_NOINHERIT, static_cast<int>(mode & 0600));
  if (fd < 0) return failure(systemError("open", path, errno));
  // Names such as NUL open without error but are devices, so the kind is checked on the open
  // descriptor, which is closed again on refusal.
  if (GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    ::_close(fd);
    return failure(Error::wrap(fmt::format("open {}: {}", path, ErrNotRegular.text()), ErrNotRegular));
  }
  return fd;
}

// Reads up to one byte more than `limit` and does not fail on a longer file. The caller must
// compare the size: with a limit of 100, a result of 101 bytes means the file is too large.
Result<std::string> readFile(const std::string& path, std::size_t limit) {
  Handle f(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return failure(winError("open", path, GetLastError()));
  if (GetFileType(f.get()) != FILE_TYPE_DISK)
    return failure(Error::wrap(fmt::format("open {}: {}", path, ErrNotRegular.text()), ErrNotRegular));
  std::string out;
  char buf[65536];
  // SIZE_MAX stands for no limit and is kept as it is, since adding one would wrap to 0 and read
  // nothing.
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  while (out.size() < most) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, most - out.size()));
    if (!ReadFile(f.get(), buf, want, &n, nullptr)) return failure(winError("read", path, GetLastError()));
    // A successful read of no bytes is the end of the file.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

namespace {
bool isDir(const std::wstring& w) {
  DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }
}  // namespace

// Makes the missing parents first by calling itself on the path cut at its last separator, then
// the folder itself. A folder that is already there counts as success; the mode is ignored.
Status makeDirs(const std::string& path, unsigned) {
  if (path.empty()) return failure(Error::make("mkdir: empty path"));
  std::wstring w = wide(path);
  if (isDir(w)) return {};
  // Something other than a folder has the name, so creating it could not succeed.
  if (GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) return failure(winError("mkdir", path, ERROR_DIRECTORY));
  auto slash = lastSeparator(path);
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
    // "C:" and "\\server\share" are roots: nothing to make above them.
    bool root = parent.size() == 2 && parent[1] == ':';
    if (!parent.empty() && !root && parent != "\\" && parent != "/") {
      if (auto r = makeDirs(parent); !r) return r;
    }
  }
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD e = GetLastError();
    // Another thread or process may have made the folder since the check above, which is as good
    // as making it here.
    if (e == ERROR_ALREADY_EXISTS && isDir(w)) return {};
    return failure(winError("mkdir", path, e));
  }
  return {};
}

// Windows makes a rename durable with the write-through flag of the move
// itself; a folder can't be flushed on its own.
Status syncDir(const std::string&) { return {}; }

// Block cloning on Windows needs ReFS and a handle-level call; NTFS, where
// games go, has none, so files are copied.
// Windows' block cloning (ReFS) is not used: every copy is whole.
bool clonesFiles(const std::string&) { return false; }

// Block cloning on Windows needs ReFS and a handle-level call; NTFS, where
// games go, has none, so files are copied.
bool cloneFile(int, int) { return false; }

// The process id separates launchers and the counter separates calls within one: "a.json" may give
// "a.json.tmp-4120-0", then "a.json.tmp-4120-1". The name stays in the target's folder, so the
// later rename stays on one volume.
std::string tempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.tmp-{}-{}", path, GetCurrentProcessId(), counter.fetch_add(1));
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string tmp = tempNameFor(path);
  std::wstring wtmp = wide(tmp);
  // Only the owner's write bit matters: 0644 gives a normal file, 0444 a read-only one. The
  // attribute does not stop writing through the handle that creates the file.
  DWORD attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle f(CreateFileW(wtmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, attrs, nullptr));
  if (!f) return failure(winError("open", tmp, GetLastError()));
  auto fail = [&](const char* op, DWORD e) {
    // The file is open without sharing, so it must be closed before it can be deleted by name, and
    // Windows refuses to delete a read-only file until the attribute is cleared.
    f.reset();
    SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wtmp.c_str());
    return failure(winError(op, tmp, e));
  };
  while (!content.empty()) {
    // WriteFile takes a 32-bit length, so content goes out in pieces of at most 1 GiB; 2.5 GiB
    // takes at least three writes.
    DWORD chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
    DWORD n = 0;
    if (!WriteFile(f.get(), content.data(), chunk, &n, nullptr)) return fail("write", GetLastError());
    content.remove_prefix(n);
  }
  // The data must reach the disk before the rename, or a power cut could leave the final name on a
  // file with missing content.
  if (!FlushFileBuffers(f.get())) return fail("sync", GetLastError());
  // The unshared handle would make the rename fail, so it is closed first.
  f.reset();
  if (auto r = renameFile(tmp, path); !r) {
    SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wtmp.c_str());
    return r;
  }
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  // Without the flag that allows copying, a move of a file to another volume fails instead of
  // turning into a copy that could stop halfway.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = GetLastError();
    // The text names both paths, while the wrapped system error keeps the cause testable.
    return failure(Error::wrap(fmt::format("rename {} {}: {}", from, to, errorWords(e)), winError("rename", from, e)));
  }
  return {};
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Result<std::string> absolutePath(const std::string& path) {
  if (path.empty()) return failure(Error::make("the folder's name is empty"));
  std::wstring w = wide(path);
  // Asked with no buffer, the call returns the size needed including the closing null; the second
  // call returns the length without it, hence the resize. Separators at the end are then dropped
  // down to three characters, so "C:\games\" becomes "C:\games" but "C:\" stays a root.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return failure(winError("the full path of", path, GetLastError()));
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0) return failure(winError("the full path of", path, GetLastError()));
  full.resize(n);
  std::string out = narrow(full);
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

Result<std::uint64_t> freeSpace(const std::string& path) {
  // This is the space open to the calling user, which a disk quota can make smaller than the
  // volume's free total.
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(wide(path).c_str(), &avail, nullptr, nullptr)) return failure(winError("free space of", path, GetLastError()));
  return static_cast<std::uint64_t>(avail.QuadPart);
}

bool sameVolume(const std::string& a, const std::string& b) {
  auto volume = [](const std::string& p) {
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wide(p).c_str(), name, MAX_PATH)) return std::wstring();
    std::wstring v(name);
    // Volume names are compared without regard to case, so "C:\" and "c:\" match.
    for (auto& c : v) c = static_cast<wchar_t>(towlower(c));
    return v;
  };
  std::wstring va = volume(a);
  // A failed lookup gives an empty name; two failures must not count as the same volume.
  return !va.empty() && va == volume(b);
}

std::optional<FileFacts> fileFacts(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
  // The attributes are those of the entry itself, so a symbolic link is not regular even when it
  // points to a plain file.
  bool regular = (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  auto size = (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return FileFacts{regular, size, true};
}

namespace {
// The layout of a symbolic link's reparse data, which the user-mode headers
// leave out.
struct SymlinkReparse {
  ULONG tag;
  USHORT dataLength, reserved;
  USHORT substituteOffset, substituteLength, printOffset, printLength;
  ULONG flags;
  // The names run on past this one element; the offsets above count bytes from here.
  WCHAR path[1];
};
}  // namespace

std::optional<std::string> readLink(const std::string& path) {
  // The flags open the link itself instead of its target, and allow links to folders. No access
  // right is needed to read the link data.
  Handle h(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
    return std::nullopt;
  if (got < sizeof(SymlinkReparse)) return std::nullopt;
  const auto* r = reinterpret_cast<const SymlinkReparse*>(buf.data());
  // Other reparse points, such as junctions, also have data here but are not symbolic links.
  if (r->tag != IO_REPARSE_TAG_SYMLINK) return std::nullopt;
  // The name must lie within the bytes received before it is read. Offsets and lengths are in
  // bytes, so offset 20 and length 10 mean five characters starting at the tenth.
  std::size_t end = offsetof(SymlinkReparse, path) + r->printOffset + r->printLength;
  if (end > got) return std::nullopt;
  return narrow(std::wstring_view(r->path + r->printOffset / sizeof(WCHAR), r->printLength / sizeof(WCHAR)));
}

namespace {
// "D:P(A;;FA;;;<user>)(A;;FA;;;SY)": full access for this user and the
// system, nothing inherited from the folder.
std::optional<std::wstring> privateDescriptor() {
  Handle token;
  HANDLE t = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return std::nullopt;
  token = Handle(t);
  DWORD size = 0;
  // This first call is meant to fail; it only reports the buffer size the second one needs.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return std::nullopt;
  std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)";
  LocalFree(sid);
  return text;
}
}  // namespace

// Creates a file that must not exist yet and returns a write-only descriptor, which the caller
// closes. The access list is given at creation, so there is no moment when the folder's wider
// rights apply.
Result<int> createPrivateFile(const std::string& path) {
  auto text = privateDescriptor();
  if (!text) return failure(winError("the private access list for", path, GetLastError()));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &sd, nullptr))
    return failure(winError("the private access list for", path, GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The error code is saved before LocalFree, which could overwrite it.
  DWORD e = GetLastError();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return failure(winError("open", path, e));
  // On success the descriptor owns the handle, and closing it closes both. On failure the handle
  // is still ours, and the new empty file is removed.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(wide(path).c_str());
    return failure(Error::make("open " + path + ": no descriptor"));
  }
  return fd;
}

}  // namespace tessaron::platform
