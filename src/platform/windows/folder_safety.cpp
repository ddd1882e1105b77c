// Windows keeps who may change a folder in its security descriptor, not in
// modes: the launcher's own marker in a game's folder is what tells its
// folders from others' there, and a folder's access list is not judged here.
#include "platform/folder_safety.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace tessaron::platform {

std::optional<ForeignFolder> foreignFolderOn(const std::string&) { return std::nullopt; }

bool privateFolder(const std::string& dir) {
  DWORD attrs = GetFileAttributesW(wide(dir).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<VolumeFacts> volumeFacts(const std::string& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(wide(path).c_str(), volume, MAX_PATH)) return std::nullopt;
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return std::nullopt;
  return VolumeFacts{(flags & FILE_READ_ONLY_VOLUME) != 0, false};
}

FolderLack probeFolder(const std::string& dir) {
  static std::atomic<unsigned> n{0};
  std::string base = joinPath(dir, ".tessaron-probe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n.fetch_add(1)));
  HANDLE h = CreateFileW(wide(base).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FolderLack::Writing;
  DWORD wrote = 0;
  bool ok = WriteFile(h, "MZ", 2, &wrote, nullptr) && wrote == 2;
  CloseHandle(h);
  DeleteFileW(wide(base).c_str());
  // Every file may be started on Windows, and packages for it hold no links.
  return ok ? FolderLack::None : FolderLack::Writing;
}

}  // namespace tessaron::platform
