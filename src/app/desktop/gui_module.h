// The graphical module, loaded from the bytes built into the program. Every
// window goes through it; when it can't be loaded or GTK finds no display,
// the program carries on without windows.
#pragma once

#include "common/error.h"
#include "gui/gui_api.h"
#include "gui/webview_api.h"

namespace tessaron::app {

// Matches every reason no window can open.
inline const Error ErrNoWindow = Error::make("no window can open");

// Loads the module and starts GTK, once per process; later calls answer the
// first answer. The environment variable TESSARON_GUI_MODULE names a module
// file to load instead of the built-in one.
Result<const TessaronGuiApi*> loadGui();

// The module's table without starting GTK, for what needs no display (the
// desktop's notices); once per process.
Result<const TessaronGuiApi*> loadGuiModule();

// Loads the web view module (WebKitGTK) after the graphical module, once per
// process; TESSARON_WEBVIEW_MODULE names a module file to load instead.
Result<const TessaronWebViewApi*> loadWebViewModule();

}  // namespace tessaron::app
