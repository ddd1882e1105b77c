// The Windows form: every folder on the way to an entry is looked at before
// it is used, and one that is a link (a reparse point) or a file stops the
// unpacking. The destination is fresh and only this unpacking writes in it.
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/windows/wide.h"

namespace tessaron::launcher {

Error unpackFailure(std::string_view name, int e) {
  if (e == ENOSPC) return Error::wrap(fmt::format("{}: {}", quote(name), std::strerror(e)), platform::ErrDiskFull);
  return withDetail(ErrUnsafePackage, fmt::format("{}: {}", quote(name), std::strerror(e)));
}

namespace {

Error entryError(std::string_view name, DWORD e) {
  std::string text = fmt::format("{}: {}", quote(name), platform::errorWords(e));
  if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return Error::wrap(std::move(text), platform::ErrDiskFull);
  return withDetail(ErrUnsafePackage, std::move(text));
}

std::wstring windowsPath(const std::string& root, std::string_view rel) {
  std::string p = root;
  if (!rel.empty()) {
    p += '\\';
    for (char c : rel) p += c == '/' ? '\\' : c;
  }
  return platform::wide(p);
}

class WindowsFolders final : public UnpackFolders {
 public:
  explicit WindowsFolders(std::string root) : root_(std::move(root)) {}

  Status ensure(std::string_view rel) override {
    if (rel.empty() || rel == "." || made_.contains(foldCase(rel))) return {};
    std::size_t start = 0;
    for (;;) {
      auto slash = rel.find('/', start);
      std::string_view upTo = rel.substr(0, slash);
      // Windows' names are the same whatever their case.
      std::string key = foldCase(upTo);
      if (!made_.contains(key)) {
        std::wstring w = windowsPath(root_, upTo);
        DWORD a = GetFileAttributesW(w.c_str());
        if (links_.contains(key)) {
          return failure(withDetail(ErrUnsafePackage, fmt::format("{} passes through a link", quote(rel))));
        } else if (a == INVALID_FILE_ATTRIBUTES) {
          if (!CreateDirectoryW(w.c_str(), nullptr)) return failure(entryError(rel, GetLastError()));
        } else if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          return failure(withDetail(ErrUnsafePackage, fmt::format("{} passes through a link", quote(rel))));
        } else if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          return failure(withDetail(ErrUnsafePackage, fmt::format("{} is a file where a directory is needed", quote(rel))));
        }
        made_.insert(key);
      }
      if (slash == std::string_view::npos) return {};
      start = slash + 1;
    }
  }

  // Windows keeps a link's target with its own separators.
  Status link(const std::string& name, const std::string& target) override {
    if (auto r = ensure(folderOf(name)); !r) return r;
    std::wstring t = platform::wide(target);
    for (auto& c : t)
      if (c == L'/') c = L'\\';
    if (!CreateSymbolicLinkW(windowsPath(root_, name).c_str(), t.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      return failure(entryError(name, GetLastError()));
    links_.insert(foldCase(name));
    return {};
  }

  Result<int> createFile(const std::string& name, bool) override {
    if (auto r = ensure(folderOf(name)); !r) return failure(r.error());
    HANDLE h = CreateFileW(windowsPath(root_, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(entryError(name, GetLastError()));
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      return failure(unpackFailure(name, EMFILE));
    }
    return fd;
  }

 private:
  std::string root_;
  std::set<std::string> made_;
  // The links this unpacking made. Only it writes in the fresh folder, and a
  // link does not always show as one to every system call (Wine, some file
  // systems), so the list decides first.
  std::set<std::string> links_;
};

}  // namespace

Result<std::unique_ptr<UnpackFolders>> UnpackFolders::open(const std::string& dest) {
  DWORD a = GetFileAttributesW(platform::wide(dest).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return failure(platform::winError("open", dest, a == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY));
  return std::unique_ptr<UnpackFolders>(std::make_unique<WindowsFolders>(dest));
}

}  // namespace tessaron::launcher
