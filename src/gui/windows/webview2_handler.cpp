/*
 * Builds COM callback objects by hand around a HandlerFn: makeHandler creates one, asUnknown
 * passes it as an interface pointer, and calls come back through the function table. A set of live
 * addresses under one mutex is consulted by each table function, so an address no longer in it is
 * turned away without being read.
 */
#include "gui/windows/webview2_handler.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "gui/windows/webview2_com.h"

namespace tessaron::gui {

// The order is the vtable: IUnknown's three methods, then Invoke in slot 3. A completion passes an
// HRESULT and a result, an event its sender and arguments, so both parameters are pointer-sized.
struct HandlerTable {
  HRESULT(STDMETHODCALLTYPE* queryInterface)(Handler*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* addRef)(Handler*);
  ULONG(STDMETHODCALLTYPE* release)(Handler*);
  HRESULT(STDMETHODCALLTYPE* invoke)(Handler*, void*, void*);
};

namespace {

constexpr HandlerTable kTable = {handlerQueryInterface, handlerAddRef, handlerRelease, handlerInvoke};

}  // namespace

// The table pointer comes first: that is the layout of a COM object.
struct Handler {
  const HandlerTable* table = &kTable;
  std::atomic<ULONG> refs{1};
  bool hasIid = false;
  GUID iid{};
  HandlerFn fn;
};

namespace {

std::mutex& liveMu() {
  static std::mutex mu;
  return mu;
}

std::unordered_set<const Handler*>& live() {
  static std::unordered_set<const Handler*> set;
  return set;
}

bool isLive(const Handler* h) {
  std::lock_guard g(liveMu());
  return live().contains(h);
}

}  // namespace

Handler* makeHandler(const GUID* iid, HandlerFn fn) {
  // Starts with one reference, which belongs to the caller and has to be given back through
  // handlerRelease.
  auto* h = new Handler;
  if (iid != nullptr) {
    h->hasIid = true;
    h->iid = *iid;
  }
  h->fn = std::move(fn);
  std::lock_guard g(liveMu());
  live().insert(h);
  return h;
}

IUnknown* asUnknown(Handler* h) { return reinterpret_cast<IUnknown*>(h); }

HRESULT STDMETHODCALLTYPE handlerQueryInterface(Handler* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!isLive(self)) return E_NOINTERFACE;
  if (IsEqualGUID(iid, wv2::kIID_IUnknown) || (self->hasIid && IsEqualGUID(iid, self->iid))) {
    handlerAddRef(self);
    *out = self;
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE handlerAddRef(Handler* self) {
  std::lock_guard g(liveMu());
  if (!live().contains(self)) return 0;
  return ++self->refs;
}

ULONG STDMETHODCALLTYPE handlerRelease(Handler* self) {
  ULONG left = 0;
  {
    std::lock_guard g(liveMu());
    if (!live().contains(self)) return 0;
    left = --self->refs;
    if (left != 0) return left;
    // Leaves the set under the same lock that saw the count reach zero, so no later lookup finds
    // it.
    live().erase(self);
  }
  // Deleted outside the lock, because destroying the captures of fn may release another handler,
  // which takes the same non-recursive mutex.
  delete self;
  return 0;
}

HRESULT STDMETHODCALLTYPE handlerInvoke(Handler* self, void* first, void* second) {
  if (!isLive(self)) return S_OK;
  // A handler may release itself while it runs; its function stays alive.
  handlerAddRef(self);
  if (self->fn) self->fn(first, second);
  handlerRelease(self);
  return S_OK;
}

std::size_t liveHandlers() {
  std::lock_guard g(liveMu());
  return live().size();
}

}  // namespace tessaron::gui
