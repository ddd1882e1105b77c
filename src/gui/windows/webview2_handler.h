// The callbacks given to WebView2: small COM objects made here. Each has a
// shared table of four operations (query interface, add reference, release,
// invoke), an atomic reference count starting at 1, an optional interface id
// and the function to run. Every live handler is kept in a process-wide set,
// so the operations can tell a live handler from a stale address.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>
#include <functional>

namespace tessaron::gui {

// What a handler runs: every WebView2 handler's Invoke takes two arguments,
// either a result code and an object, or a sender and event arguments. A
// result code arrives in the low 32 bits of the first (see resultOf).
using HandlerFn = std::function<void(void* first, void* second)>;

struct Handler;

// A new handler holding one reference; `iid` may be null for none.
Handler* makeHandler(const GUID* iid, HandlerFn fn);
// The handler as the COM object WebView2 is given.
IUnknown* asUnknown(Handler* h);

// The four operations, as WebView2 calls them through the table.
HRESULT STDMETHODCALLTYPE handlerQueryInterface(Handler* self, REFIID iid, void** out);
ULONG STDMETHODCALLTYPE handlerAddRef(Handler* self);
ULONG STDMETHODCALLTYPE handlerRelease(Handler* self);
HRESULT STDMETHODCALLTYPE handlerInvoke(Handler* self, void* first, void* second);

// The number of live handlers (for tests and for checking that none leak).
std::size_t liveHandlers();

// The result code passed as a handler's first argument.
inline HRESULT resultOf(void* first) { return static_cast<HRESULT>(static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(first))); }

}  // namespace tessaron::gui
