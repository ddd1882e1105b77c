// Text between the program (UTF-8) and Windows (UTF-16), and Windows' errors
// as the program's.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessaron::platform {

std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// Windows' own words for an error code, without the trailing line break.
std::string errorWords(DWORD code);

// "OP PATH: words"; a missing file or folder also matches ErrNotExist, a full
// disk ErrDiskFull, a refusal ErrPermission.
Error winError(std::string_view op, std::string_view path, DWORD code);

// An owned handle, closed once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tessaron::platform
