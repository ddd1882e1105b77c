// The few WebView2 COM interfaces the window uses, declared from their public
// documentation (no SDK is needed to build). A COM vtable is the order of the
// interface's methods, so every method up to the last one called is declared,
// in the documented order, inherited interfaces first; the methods never
// called keep their place under their documented names with loose argument
// types. Slot numbers (counting IUnknown's three) are noted where a method is
// called, so a reader can check them against the documentation.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>

namespace tessaron::gui::wv2 {

// A registration of an event handler, given back to remove it.
struct EventToken {
  // Holds one 64-bit integer and nothing else, because the remove_ methods below take it by value
  // and its size has to match what the runtime expects. An add_ method fills it in, and the same
  // value goes back to the remove_ method of the same event on the same object.
  std::int64_t value;
};

// Process failure kinds (COREWEBVIEW2_PROCESS_FAILED_KIND), the three handled.
enum ProcessFailedKind : int {
  // The values are the ones get_ProcessFailedKind writes, so they cannot be renumbered. After this
  // one the controller and its view no longer work and have to be made anew, whereas after
  // kRenderProcessExited the view can load a page again. The runtime knows further kinds, so code
  // that compares against these three needs a path for the rest.
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  // The process still exists here and has only stopped answering, unlike the two exits above.
  kRenderProcessUnresponsive = 2,
};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
constexpr int kFocusProgrammatic = 0;

// Interface ids.
constexpr GUID kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The ids from here to kIID_WebMessageReceived name callback interfaces that the program
// implements and the runtime asks for. A handler made by makeHandler with one of them answers to
// that id and to IUnknown alone, so a wrong digit still compiles but makes the runtime's query
// fail.
constexpr GUID kIID_EnvironmentCompleted = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
constexpr GUID kIID_ControllerCompleted = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
constexpr GUID kIID_AddScriptCompleted = {0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
constexpr GUID kIID_ExecuteScriptCompleted = {0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
constexpr GUID kIID_NavigationStarting = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
constexpr GUID kIID_NewWindowRequested = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
constexpr GUID kIID_ProcessFailed = {0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
constexpr GUID kIID_WebMessageReceived = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// Unlike the ids above, this one is asked of the runtime: QueryInterface on a settings object
// yields ICoreWebView2Settings9, or fails on a runtime too old to have it. The result has to be
// checked before slots 21 and up are called.
constexpr GUID kIID_Settings9 = {0x0528A73B, 0xE92D, 0x49F4, {0x92, 0x7A, 0xE5, 0x47, 0xDD, 0xDA, 0xA3, 0x7D}};

// The interfaces name one another by pointer ahead of their definitions: the controller returns
// the view, and the view returns its settings.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;

// ICoreWebView2Environment {B96D755E-0319-4E92-A296-23436F46A1FC}
struct ICoreWebView2Environment : IUnknown {
  // The returned HRESULT says only whether the work was started; the controller arrives later, as
  // the second argument of the handler's invoke. Since the handler is typed as IUnknown, the
  // compiler cannot catch one of the wrong kind: it has to answer to kIID_ControllerCompleted.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parentWindow, IUnknown* handler) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IUnknown* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                                                              IUnknown** response) = 0;  // 4
  // The runtime allocates the string and the caller frees it with CoTaskMemFree; the same holds
  // for the other LPWSTR* results in these interfaces.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;   // 5
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventToken token) = 0;
};

// ICoreWebView2Controller {4D00C0D1-9434-4EB6-8078-8697A560334F}
struct ICoreWebView2Controller : IUnknown {
  // IUnknown fills slots 0 to 2, so the first method declared here gets 3. Counting on, the bounds
  // take 5 and 6 and the zoom methods 7 to 11, which puts MoveFocus at 12.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;        // 5
  // The rectangle is relative to the parent window's client area and, in the default bounds mode,
  // in device pixels, so a size in device-independent pixels has to be scaled first.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;         // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
  // Four event pairs take slots 13 to 20 and the parent window accessors 21 and 22. With one of
  // these lines left out, a call to Close would go through slot 23 and run
  // NotifyParentWindowPositionChanged instead, with no error from the compiler.
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
  // Called by the host after the parent window has moved, so that things placed by screen
  // position, such as drop-down lists, open in the right spot.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;             // 23
  // Closing is separate from releasing: it shuts the view down even while references to it are
  // still held, and later calls on the view fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                         // 24
  // As usual for COM getters that return an interface, the pointer comes with a reference of its
  // own, which the caller has to release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// ICoreWebView2 {76ECEACB-0462-4D94-AC83-423A6793775E}
struct ICoreWebView2 : IUnknown {
  // The result is typed as the base settings; the switches added later need a QueryInterface on it
  // with kIID_Settings9.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                                         // 5
  // Takes the whole page as one string, limited to 2 MB. The page gets about:blank as its address,
  // so relative links in it have no base of their own.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;                         // 6
  // Reports top-level navigations, which the handler can refuse through put_Cancel on its
  // arguments. Frames report through slot 17 with the same handler interface and argument type, so
  // kIID_NavigationStarting serves both.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, EventToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) = 0;                   // 8
  // Each event takes two slots: ContentLoading starts at 9, SourceChanged at 11, HistoryChanged at
  // 13 and NavigationCompleted at 15, which leads to 17 for the frame event.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler, EventToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken token) = 0;                   // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, EventToken* token) = 0;                     // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken token) = 0;                                      // 26
  // The script runs in documents created after it was added, before their own scripts, and not in
  // the one already loaded. Adding is asynchronous, so a page that depends on the script should be
  // loaded only once the kIID_AddScriptCompleted handler has been called.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, IUnknown* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Unlike slot 27, this runs once, in the document loaded now. The result reaches a
  // kIID_ExecuteScriptCompleted handler as JSON, so a string comes with its quotes; the handler
  // may be null when the result is not wanted.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, IUnknown* handler) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int imageFormat, IUnknown* imageStream, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
  // Fires when the page calls window.chrome.webview.postMessage, provided IsWebMessageEnabled is
  // on in the settings.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown* handler, EventToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) = 0;                   // 35
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;  // 37
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(IUnknown* handler, EventToken* token) = 0;  // 44
  // The real interface goes on after slot 45. Leaving out the tail of a vtable shifts nothing
  // before it, but this holds only as long as no struct here derives from this one.
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) = 0;                   // 45
};

// ICoreWebView2Settings {E562E4F0-D7FA-43AC-8D71-C05150499F00}
struct ICoreWebView2Settings : IUnknown {
  // Every switch is a getter followed by its setter, so the setter of the nth pair sits in slot 2n
  // + 2: the status bar is the fourth pair and gets 10, the error page the ninth and gets 20.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  // The base has to be complete up to this slot, because ICoreWebView2Settings9 derives from it
  // and its own methods follow directly at 21.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;  // 20
};

// ICoreWebView2Settings2 to ICoreWebView2Settings8 add sixteen methods
// (slots 21 to 36), and ICoreWebView2Settings9 {0528A73B-E92D-49F4-927A-E547DDDAA37D}
// the non-client region switch after them.
struct ICoreWebView2Settings9 : ICoreWebView2Settings {
  // The chain of interfaces is flattened into one struct, which gives the same vtable as deriving
  // each from the one before. Settings4 adds two switches and the other six one each, so eight
  // pairs take 16 slots and the next method lands on 21 + 16 = 37.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;  // 21, Settings2
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;  // 23, Settings3
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) = 0;  // 25, Settings4
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) = 0;  // 29, Settings5
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) = 0;  // 31, Settings6
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(int* value) = 0;  // 33, Settings7
  virtual HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* value) = 0;  // 35, Settings8
  virtual HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* value) = 0;  // 37
  // Off by default. With it on, page elements styled with app-region: drag behave like a title
  // bar.
  virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) = 0;   // 38
};

// ICoreWebView2NavigationStartingEventArgs {5B495469-E119-438A-9B18-7604F25F2E49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                        // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** requestHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Has to be called before the handler returns, since the navigation goes ahead after that.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// ICoreWebView2NewWindowRequestedEventArgs {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
  // Setting this without giving a new window suppresses the popup; left unset, the runtime opens a
  // window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

// ICoreWebView2ProcessFailedEventArgs {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;  // 3
};

// ICoreWebView2WebMessageReceivedEventArgs {0F99A40C-E962-4207-9E92-E3D542EFF849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
  // Fails when the page posted something other than a string, so the HRESULT has to be checked
  // before the text is used; slot 4 gives any message as JSON.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;  // 5
};

// The runtime library's entry point that makes an environment.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(int, int, LPCWSTR userDataFolder, IUnknown* options, IUnknown* handler);

}  // namespace tessaron::gui::wv2
