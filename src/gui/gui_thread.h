// The one thread that runs GTK. GTK is not thread safe, so every call into it
// is handed to this thread, from whichever thread asks.
#pragma once

#include <functional>
#include <string>

namespace tessaron::gui {

// Starts the thread and GTK on it, once per process; later calls answer the
// first answer. True when a window can open; otherwise `why` says why.
bool startGtk(std::string& why);

// Runs `fn(arg)` when the X display's connection is lost, then ends the
// process with 0 (GTK's own handler would end it with 1 and no word).
void setDisplayLost(void (*fn)(void*), void* arg);

// True once GTK runs (and tasks handed over will run).
bool gtkRunning();
bool onGtkThread();

// Runs `task` on the GTK thread and waits for it (at once when already there).
// Does nothing when GTK does not run.
void runOnGtk(const std::function<void()>& task);
// Hands `task` to the GTK thread without waiting.
void postToGtk(std::function<void()> task);

}  // namespace tessaron::gui
