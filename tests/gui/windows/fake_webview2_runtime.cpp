// A stand-in for the WebView2 runtime's library, for the window's tests under
// Wine (where the real runtime does not run). It exports the same entry point
// and answers through the interfaces as the window declares them; what it is
// asked is recorded, and the tests fire its events through the fake_* exports.
// TESSARON_FAKE_WEBVIEW2 chooses how it starts: "fail-start" refuses at once,
// "fail-environment" reports a failed environment, anything else succeeds.
#include <windows.h>

#include <string>
#include <vector>

#include "gui/windows/webview2_com.h"

using namespace tessaron::gui::wv2;

namespace {

template <class I>
struct Object : I {
  // Starts at 1 for the object's own existence, so balanced calls never reach zero: AddRef answers
  // 2, and the matching Release answers 1.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    // COM hands out an interface with a reference already counted, which the caller gives back
    // with Release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  // Only counts down, with no delete at zero: the objects are globals or locals, and deleting one
  // would corrupt memory.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }  // kept for the record
};

// Ends a method declaration with a body that answers E_NOTIMPL, which is why its uses have no
// semicolon. Output parameters are left untouched, and the call leaves no trace in the record.
#define NOTIMPL \
  override { return E_NOTIMPL; }

// Returns text in memory from the COM task allocator, since the receiver of a COM string frees it
// with CoTaskMemFree. Memory from new or a pointer into the wstring would break that free.
LPWSTR copy(const std::wstring& s) {
  // Counts the terminator too: L"ab" needs three characters, which is 6 bytes with Windows' 2-byte
  // wchar_t.
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

// All that the window has asked for since the last successful environment creation. The COM
// objects write here, and fake_number and fake_text read it back.
struct Record {
  // scripts holds those registered for every new document, evals those passed to ExecuteScript,
  // both in call order. Neither kind is run, and ExecuteScript's completion handler is never
  // called.
  std::vector<std::wstring> scripts, evals;
  std::wstring page, navigated;
  // 2 is neither TRUE nor FALSE, so a test can tell a setting that was never touched from one that
  // was set either way.
  BOOL devtools = 2, menus = 2, statusBar = 2, hostObjects = 2, nonClient = 2, visible = 2;
  RECT bounds{};
  int added = 0, removed = 0, closed = 0, focused = 0;
  // The position is the slot number given to EVENT and to fire; the two must agree. A slot stays
  // null until the window adds a handler for it.
  IUnknown* handlers[5] = {};  // navigation, frame navigation, new window, process failed, message
} record;

// Records five setters and answers E_NOTIMPL to the other methods. To observe another setting,
// give it a body here, a field in Record and a name in fake_number.
struct Settings final : Object<ICoreWebView2Settings9> {
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsScriptEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsWebMessageEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_AreDefaultScriptDialogsEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_AreDefaultScriptDialogsEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsStatusBarEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
    // The comma operator stores the value first and then returns S_OK. The other one-line
    // recorders below work the same way.
    return record.statusBar = v, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    return record.devtools = v, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_AreDefaultContextMenusEnabled(BOOL v) override {
    return record.menus = v, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return record.hostObjects = v, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsZoomControlEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsBuiltInErrorPageEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsBuiltInErrorPageEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_UserAgent(LPCWSTR) NOTIMPL HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_AreBrowserAcceleratorKeysEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsPasswordAutosaveEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsPasswordAutosaveEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsGeneralAutofillEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsGeneralAutofillEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsPinchZoomEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsSwipeNavigationEnabled(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(int*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_HiddenPdfToolbarItems(int) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsReputationCheckingRequired(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_IsReputationCheckingRequired(BOOL) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_IsNonClientRegionSupportEnabled(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return record.nonClient = v, S_OK;
  }
} settings;

// The add operations keep the handler; the remove operations count.
#define EVENT(name, slot)                                                     \
  HRESULT STDMETHODCALLTYPE add_##name(IUnknown* h, EventToken* t) override { \
    record.handlers[slot] = h;                                                \
    h->AddRef();                                                              \
    t->value = ++record.added;                                                \
    return S_OK;                                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE remove_##name(EventToken) override { return ++record.removed, S_OK; }

// The web view itself, one global shared by every controller request. The brace after the return
// below closes only get_Settings; the methods that follow are still members of View, down to the
// line that declares view.
struct View final : Object<ICoreWebView2>{HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings * *s) override{settings.AddRef();
*s = &settings;
return S_OK;
}  // namespace
HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) NOTIMPL HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
  // Only the address is kept. Nothing loads and no NavigationStarting event follows; a test fires
  // that itself through fake_navigate.
  return record.navigated = uri, S_OK;
}
HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override { return record.page = html, S_OK; }
// Each slot holds one handler, so a second add replaces the first. Tokens come from the shared
// counter: the first handler added gets 1, the next 2, whatever the event. Removal leaves the
// handler in its slot, so a test checks the removed count, not whether events have stopped.
EVENT(NavigationStarting, 0)
HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken)
NOTIMPL
HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken)
NOTIMPL
HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken)
NOTIMPL
HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
    remove_NavigationCompleted(EventToken)
NOTIMPL
EVENT(FrameNavigationStarting, 1)
HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationCompleted(EventToken)
NOTIMPL
HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
    remove_ScriptDialogOpening(EventToken)
NOTIMPL
HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
    remove_PermissionRequested(EventToken)
NOTIMPL
EVENT(ProcessFailed, 3)
HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) override {
  // Stored before the handler is called, so the script is already in the record when the
  // completion runs.
  record.scripts.push_back(script);
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, LPCWSTR);
  // Calls the handler through its method table. Entries 0 to 2 are QueryInterface, AddRef and
  // Release, so entry 3 is Invoke, with the object passed as the explicit first argument. It runs
  // before this method returns, and the handler must not be null. Every script gets the same id.
  reinterpret_cast<Invoke*>(*reinterpret_cast<void***>(handler))[3](handler, S_OK, L"id");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR)
NOTIMPL
HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown*) override { return record.evals.push_back(script), S_OK; }
// Reload is among the refused calls, so it fails and is not recorded.
HRESULT STDMETHODCALLTYPE CapturePreview(int, IUnknown*, IUnknown*) NOTIMPL HRESULT STDMETHODCALLTYPE
    Reload() NOTIMPL HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR)
NOTIMPL
HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR)
NOTIMPL
EVENT(WebMessageReceived, 4)
HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) NOTIMPL HRESULT STDMETHODCALLTYPE
    get_BrowserProcessId(UINT32* pid) override {
  // No browser process stands behind this view, so there is no real id to give.
  return *pid = 0, S_OK;
}
HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
    GoBack() NOTIMPL HRESULT STDMETHODCALLTYPE GoForward() NOTIMPL HRESULT STDMETHODCALLTYPE
    GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) NOTIMPL HRESULT STDMETHODCALLTYPE Stop() NOTIMPL EVENT(NewWindowRequested, 2)
}
view;

// Hosts the single view. It records visibility and bounds and counts focus moves and closes,
// without touching a real window.
struct Controller final : Object<ICoreWebView2Controller> {
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    return record.visible = v, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) NOTIMPL HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    return record.bounds = r, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_ZoomFactor(double) NOTIMPL HRESULT STDMETHODCALLTYPE
      add_ZoomFactorChanged(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
      remove_ZoomFactorChanged(EventToken) NOTIMPL HRESULT STDMETHODCALLTYPE
      SetBoundsAndZoomFactor(RECT, double) NOTIMPL HRESULT STDMETHODCALLTYPE MoveFocus(int) override {
    // The reason for the focus move is dropped; just the number of moves is kept.
    return ++record.focused, S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
      remove_MoveFocusRequested(EventToken) NOTIMPL HRESULT STDMETHODCALLTYPE
      add_GotFocus(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) NOTIMPL HRESULT STDMETHODCALLTYPE
      add_LostFocus(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) NOTIMPL HRESULT STDMETHODCALLTYPE
      add_AcceleratorKeyPressed(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
      remove_AcceleratorKeyPressed(EventToken) NOTIMPL HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_ParentWindow(HWND) NOTIMPL HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    // Succeeds without being recorded, so a test can't tell whether the window reported its moves.
    return S_OK;
  }
  // Counts the call and releases nothing. The view and the handlers stay in place, and a second
  // close shows as 2.
  HRESULT STDMETHODCALLTYPE Close() override { return ++record.closed, S_OK; }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    // The caller receives its own reference, as from any COM getter.
    view.AddRef();
    *v = &view;
    return S_OK;
  }
} controller;

using Completion = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HRESULT, IUnknown*);
// Reports the end of an asynchronous creation by calling entry 3, the Invoke after the three
// IUnknown methods. The handler runs inside this call and its own result is returned. No reference
// is added for it, so a handler that keeps the result must call AddRef.
HRESULT complete(IUnknown* handler, HRESULT hr, IUnknown* result) {
  return reinterpret_cast<Completion*>(*reinterpret_cast<void***>(handler))[3](handler, hr, result);
}

// Creates nothing: every request gets the one global controller, whatever the parent window. The
// handler has already run when the method returns, so the window must be ready for its completion
// before it makes the call.
struct Environment final : Object<ICoreWebView2Environment>{HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, IUnknown* handler)
                                                                override{return complete(handler, S_OK, &controller);
}
HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IUnknown*, int, LPCWSTR, LPCWSTR, IUnknown**) NOTIMPL HRESULT STDMETHODCALLTYPE
    get_BrowserVersionString(LPWSTR*) NOTIMPL HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(IUnknown*, EventToken*) NOTIMPL HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventToken) NOTIMPL
}
environment;

// Carries one navigation to the handler and its decision back. It lives on the stack of
// fake_navigate, so a handler must not keep the pointer after it returns.
struct NavigationArgs final : Object<ICoreWebView2NavigationStartingEventArgs> {
  std::wstring uri;
  // cancel starts FALSE, so a navigation that no handler stops counts as allowed.
  BOOL user = FALSE, cancel = FALSE;
  // Each call allocates a fresh copy, which the handler has to free.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* u) override { return *u = copy(uri), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* u) override { return *u = user, S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_RequestHeaders(IUnknown**) NOTIMPL HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) NOTIMPL HRESULT STDMETHODCALLTYPE
      put_Cancel(BOOL c) override {
    return cancel = c, S_OK;
  }
};

// Carries a new window request. The handler can only mark it handled; supplying a window of its
// own through put_NewWindow is refused.
struct NewWindowArgs final : Object<ICoreWebView2NewWindowRequestedEventArgs> {
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* u) override { return *u = copy(uri), S_OK; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) NOTIMPL HRESULT STDMETHODCALLTYPE
      get_NewWindow(ICoreWebView2**) NOTIMPL HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    return handled = h, S_OK;
  }
};

struct FailedArgs final : Object<ICoreWebView2ProcessFailedEventArgs> {
  // Handed to the window as the number the test chose, with no check that it is a known kind.
  int kind = 0;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* k) override { return *k = kind, S_OK; }
};

struct MessageArgs final : Object<ICoreWebView2WebMessageReceivedEventArgs> {
  std::wstring source, text;
  bool isString = true;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* s) override { return *s = copy(source), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) NOTIMPL HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* t) override {
    // A message that is not a string yields a null pointer and an error, so the window must check
    // the result before it reads the text.
    if (!isString) return *t = nullptr, E_INVALIDARG;
    return *t = copy(text), S_OK;
  }
};

using Event = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, IUnknown*, IUnknown*);
// Calls the slot's handler on the caller's thread and returns once it has finished, which lets the
// fake_* exports read the decision straight from their arguments. With no handler added, nothing
// happens. The handler's result is dropped.
void fire(int which, IUnknown* args) {
  IUnknown* h = record.handlers[which];
  if (h != nullptr) reinterpret_cast<Event*>(*reinterpret_cast<void***>(h))[3](h, &view, args);
}

// Read from the process's environment, which the tests change as they go.
std::wstring mode() {
  wchar_t m[64] = L"";
  GetEnvironmentVariableW(L"TESSARON_FAKE_WEBVIEW2", m, 64);
  return m;
}

}  // namespace

extern "C" {

// Entry point that the window's loader calls. Only the handler is used; the other arguments are
// ignored and not recorded. On success the handler runs inside this call, so environment,
// controller and view may all be set up before it returns.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(int, int, LPCWSTR, IUnknown*, IUnknown* handler) {
  // Fails without calling the handler, so the window learns of it from the return value alone.
  if (mode() == L"fail-start") return E_FAIL;
  // Here the handler does run, with an error and no environment. The return value is whatever the
  // handler answers, so the failure itself arrives through its argument.
  if (mode() == L"fail-environment") return complete(handler, E_ACCESSDENIED, nullptr);
  // Clears the record before the handler runs, because the handler may already add scripts and
  // events that a later reset would wipe. Both failure modes return earlier and leave the previous
  // record readable.
  record = Record{};
  return complete(handler, S_OK, &environment);
}

// Fires a (frame) navigation; true when the window cancelled it.
__declspec(dllexport) BOOL fake_navigate(LPCWSTR uri, BOOL user, BOOL frame) {
  NavigationArgs a;
  a.uri = uri;
  a.user = user;
  // Picks slot 1 for a frame and slot 0 for the top document, matching the order of the record's
  // handlers.
  fire(frame ? 1 : 0, &a);
  return a.cancel;
}

// Fires a new window request; true when the window marked it handled.
__declspec(dllexport) BOOL fake_new_window(LPCWSTR uri) {
  NewWindowArgs a;
  a.uri = uri;
  fire(2, &a);
  // Still FALSE when no handler was added or the handler left it alone.
  return a.handled;
}

// Returns nothing, since the event carries no decision; a test looks at what the window does next.
__declspec(dllexport) void fake_process_failed(int kind) {
  FailedArgs a;
  a.kind = kind;
  fire(3, &a);
}

// Delivers a message as if posted by a page at the address in source. With isString FALSE, the
// window gets an error in place of the text.
__declspec(dllexport) void fake_message(LPCWSTR source, LPCWSTR text, BOOL isString) {
  MessageArgs a;
  a.source = source;
  a.text = text;
  a.isString = isString;
  fire(4, &a);
}

// What the window asked: `what` names one record; texts are copied to `out`.
__declspec(dllexport) int fake_number(const char* what) {
  // Names are matched exactly, including case, and the pointer must not be null.
  std::string w = what;
  if (w == "devtools") return record.devtools;
  if (w == "menus") return record.menus;
  if (w == "statusBar") return record.statusBar;
  if (w == "hostObjects") return record.hostObjects;
  if (w == "nonClient") return record.nonClient;
  if (w == "visible") return record.visible;
  if (w == "added") return record.added;
  if (w == "removed") return record.removed;
  if (w == "closed") return record.closed;
  if (w == "focused") return record.focused;
  // Derived from the edges last set: left 8 and right 808 give 800. Before any bounds are set it
  // is 0.
  if (w == "boundsWidth") return record.bounds.right - record.bounds.left;
  if (w == "boundsHeight") return record.bounds.bottom - record.bounds.top;
  if (w == "scripts") return static_cast<int>(record.scripts.size());
  if (w == "evals") return static_cast<int>(record.evals.size());
  // An unknown name gives -1, a value no counter starts from, so a misspelt name does not pass for
  // a count of zero.
  return -1;
}

// Copies one recorded text into the caller's buffer. index counts from 0 and matters only for
// script and eval; at or past the end, or with an unknown name, the text is empty.
__declspec(dllexport) void fake_text(const char* what, int index, wchar_t* out, int outLen) {
  std::string w = what;
  std::wstring t = w == "page"        ? record.page
                   : w == "navigated" ? record.navigated
                   : w == "script"    ? (index < static_cast<int>(record.scripts.size()) ? record.scripts[index] : L"")
                   : w == "eval"      ? (index < static_cast<int>(record.evals.size()) ? record.evals[index] : L"")
                                      : L"";
  // Writes at most outLen - 1 characters and a terminator: with outLen 4, "abcdef" arrives as
  // "abc". Nothing reports the cut, so the buffer must be large enough for the text a test
  // compares.
  lstrcpynW(out, t.c_str(), outLen);
}
}
