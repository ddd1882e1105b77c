#include "platform/outputs.h"

#include <fcntl.h>
#include <io.h>

#include "platform/windows/wide.h"

namespace tessaron::platform {

// On Windows an output that exists is never lost: a program started from the
// desktop has none at all.
OutputKind outputKind(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return OutputKind::Absent;
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return OutputKind::Absent;
  return OutputKind::Other;
}

namespace {
Result<int> openForWriting(const std::string& path, DWORD disposition, bool append) {
  HANDLE h = CreateFileW(wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(winError("open", path, GetLastError()));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(h);
    return failure(Error::make("open " + path + ": no descriptor"));
  }
  return fd;
}
}  // namespace

Result<int> openAppend(const std::string& path, unsigned) { return openForWriting(path, OPEN_ALWAYS, true); }

Result<int> openNullDevice() { return openForWriting("NUL", OPEN_EXISTING, false); }

// The C runtime's descriptors are not the system's handles, and nothing the
// launcher opens takes a standard descriptor's number here.
unsigned fillClosedStandardDescriptors() { return 0; }

Status redirectOutputs(int fd) {
  bool ok = _dup2(fd, 1) == 0 && _dup2(fd, 2) == 0;
  if (fd > 2) _close(fd);
  if (!ok) return failure(Error::make("standard outputs could not be redirected"));
  // A started game inherits the system's standard handles, not the C runtime's.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  return {};
}

}  // namespace tessaron::platform
