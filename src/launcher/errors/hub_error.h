// The account service's error object: {"error": {"code": ..., "message": ...}}.
#pragma once

#include <string>

namespace tessaron::launcher {

struct HubErrorBody {
  struct Inner {
    std::string code, message;
    template <class F>
    void fields(F&& f) {
      f("code", code);
      f("message", message);
    }
  };
  Inner error;
  template <class F>
  void fields(F&& f) {
    f("error", error);
  }
};

}  // namespace tessaron::launcher
