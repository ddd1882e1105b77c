/*
 * Loads the graphical and web view modules as shared libraries, from bytes built into the program
 * or from a file named by an environment variable, and hands out their function tables. The steps
 * build on each other: loadGuiModule gets the table, loadGui also starts the module through it,
 * and loadWebViewModule passes that started table on to get its own. Each runs once per process
 * and keeps its answer, failures included, so a failed load isn't tried again.
 */
#include "app/desktop/gui_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "app/desktop/gui_module_bytes.h"
#include "gui/trace.h"

namespace tessaron::app {
namespace {

Error noWindow(std::string_view why) { return withCause(ErrNoWindow, why); }

// dlerror clears its message when read and gives null if nothing has failed since, so ask once,
// straight after the failing call.
std::string dlReason() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown reason";
}

// A file in memory holding the built-in module: loading it this way needs no
// file beside the program, and the program stays one file.
Result<void*> openBuiltIn(std::string_view bytes, const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return failure(noWindow(std::string("memfd_create: ") + std::strerror(errno)));
  // write may take only part of the bytes, so each round goes on from done. An interrupted write
  // is retried, while one that takes nothing counts as a failure instead of looping forever.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is built before close, which may change errno.
      std::string why = std::string("writing the ") + name + " module: " + std::strerror(errno);
      ::close(fd);
      return failure(noWindow(why));
    }
    done += static_cast<std::size_t>(n);
  }
  // dlopen wants a path, and this one names the open descriptor, so fd must stay open until dlopen
  // returns.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes a missing function fail here, with a reason to report, not at some later call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping keeps what it needs
  if (lib == nullptr) return failure(noWindow(std::string("the ") + name + " module could not be loaded: " + dlReason()));
  return lib;
}

Result<void*> openFile(const char* path, const char* name) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return failure(noWindow(std::string("the ") + name + " module could not be loaded: " + dlReason()));
  return lib;
}

Result<const TessaronGuiApi*> loadTable() {
  gui::trace("loading the graphical module");
  const char* chosen = getenv("TESSARON_GUI_MODULE");
  auto lib = chosen != nullptr && *chosen != '\0' ? openFile(chosen, "graphical") : openBuiltIn(guiModuleBytes(), "graphical");
  if (!lib) return failure(lib.error());
  auto entry = reinterpret_cast<TessaronGuiEntry>(dlsym(*lib, "tessaron_gui_api"));
  if (entry == nullptr) return failure(noWindow("the graphical module has no table of functions: " + dlReason()));
  const TessaronGuiApi* api = entry();
  // The version is checked before any function in the table is called, since a module from a
  // chosen file may lay its table out differently. A null table is reported as version 0.
  if (api == nullptr || api->version != TESSARON_GUI_API_VERSION)
    return failure(noWindow("the graphical module is version " + std::to_string(api != nullptr ? api->version : 0) + ", not " +
                            std::to_string(TESSARON_GUI_API_VERSION)));
  gui::trace("graphical module loaded");
  return api;
}

Result<const TessaronGuiApi*> load() {
  auto api = loadGuiModule();
  if (!api) return failure(api.error());
  char why[256] = "";
  int started = (*api)->start(why, sizeof why);
  gui::trace("graphical module started");
  if (started != 0) return failure(noWindow(why[0] != '\0' ? why : "GTK did not start"));
  return *api;
}

Result<const TessaronWebViewApi*> loadWebView() {
  auto gui = loadGui();
  if (!gui) return failure(gui.error());
  gui::trace("loading the web view module");
  const char* chosen = getenv("TESSARON_WEBVIEW_MODULE");
  auto lib = chosen != nullptr && *chosen != '\0' ? openFile(chosen, "web view") : openBuiltIn(webViewModuleBytes(), "web view");
  if (!lib) return failure(lib.error());
  auto entry = reinterpret_cast<TessaronWebViewEntry>(dlsym(*lib, "tessaron_webview_api"));
  if (entry == nullptr) return failure(noWindow("the web view module has no table of functions: " + dlReason()));
  const TessaronWebViewApi* api = entry(*gui);
  if (api == nullptr || api->version != TESSARON_WEBVIEW_API_VERSION)
    return failure(noWindow("the web view module is version " + std::to_string(api != nullptr ? api->version : 0) + ", not " +
                            std::to_string(TESSARON_WEBVIEW_API_VERSION)));
  gui::trace("web view module loaded");
  return api;
}

}  // namespace

Result<const TessaronWebViewApi*> loadWebViewModule() {
  static std::once_flag once;
  // The answer is allocated and never freed, so no destructor removes it at exit while another
  // thread may still read it.
  static Result<const TessaronWebViewApi*>* answer = nullptr;
  std::call_once(once, [] { answer = new Result<const TessaronWebViewApi*>(loadWebView()); });
  return *answer;
}

Result<const TessaronGuiApi*> loadGuiModule() {
  static std::once_flag once;
  static Result<const TessaronGuiApi*>* answer = nullptr;
  std::call_once(once, [] { answer = new Result<const TessaronGuiApi*>(loadTable()); });
  return *answer;
}

Result<const TessaronGuiApi*> loadGui() {
  // The module is never unloaded: GTK can't be, and its thread lives on.
  static std::once_flag once;
  static Result<const TessaronGuiApi*>* answer = nullptr;
  std::call_once(once, [] { answer = new Result<const TessaronGuiApi*>(load()); });
  return *answer;
}

}  // namespace tessaron::app
