// The declared WebView2 interfaces against their documentation: the slot of
// each method the window calls, and the text of each interface id.
#include "gui/windows/webview2_com.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tessaron::gui::wv2 {
namespace {

// With g++'s ABI a pointer to a virtual member function holds one plus the
// byte offset of its slot in the vtable.
template <class M>
std::size_t slotOf(M method) {
  // The layout g++ gives a member pointer: the slot code first, then the adjustment to the object
  // pointer. Only the first word is used. The method passed in must be virtual: for an ordinary
  // function this word holds its address, and the result would mean nothing.
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(M) == sizeof(Rep));
  Rep r;
  // Copying the bytes reads the representation without casting between unrelated pointer types,
  // which the language does not allow here.
  std::memcpy(&r, &method, sizeof r);
  // Undoes the encoding. Release is the third virtual function of IUnknown, so with 8-byte
  // pointers its offset is 16 and the stored word 17: (17 - 1) / 8 gives slot 2.
  return (r.ptr - 1) / sizeof(void*);
}

// COM callers reach a method by its slot alone, so a declaration left out or moved still compiles
// but makes every later call land on another method. Slots count from zero and include inherited
// ones: IUnknown takes 0 to 2, which is why an interface's first own method has slot 3, and
// put_IsNonClientRegionSupportEnabled reaches 38 through the settings interfaces before it.
TEST(WebView2Interfaces, EachCalledMethodSitsInItsDocumentedSlot) {
  struct Case {
    const char* name;
    std::size_t slot, documented;
  };
  const Case cases[] = {
      {"IUnknown::Release", slotOf(&IUnknown::Release), 2},
      {"Environment::CreateCoreWebView2Controller", slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Controller::put_IsVisible", slotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::MoveFocus", slotOf(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller::NotifyParentWindowPositionChanged", slotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::Close", slotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"CoreWebView2::get_Settings", slotOf(&ICoreWebView2::get_Settings), 3},
      {"CoreWebView2::Navigate", slotOf(&ICoreWebView2::Navigate), 5},
      {"CoreWebView2::NavigateToString", slotOf(&ICoreWebView2::NavigateToString), 6},
      {"CoreWebView2::add_NavigationStarting", slotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"CoreWebView2::remove_NavigationStarting", slotOf(&ICoreWebView2::remove_NavigationStarting), 8},
      {"CoreWebView2::add_FrameNavigationStarting", slotOf(&ICoreWebView2::add_FrameNavigationStarting), 17},
      {"CoreWebView2::remove_FrameNavigationStarting", slotOf(&ICoreWebView2::remove_FrameNavigationStarting), 18},
      {"CoreWebView2::add_ProcessFailed", slotOf(&ICoreWebView2::add_ProcessFailed), 25},
      {"CoreWebView2::remove_ProcessFailed", slotOf(&ICoreWebView2::remove_ProcessFailed), 26},
      {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"CoreWebView2::ExecuteScript", slotOf(&ICoreWebView2::ExecuteScript), 29},
      {"CoreWebView2::add_WebMessageReceived", slotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"CoreWebView2::remove_WebMessageReceived", slotOf(&ICoreWebView2::remove_WebMessageReceived), 35},
      {"CoreWebView2::get_BrowserProcessId", slotOf(&ICoreWebView2::get_BrowserProcessId), 37},
      {"CoreWebView2::add_NewWindowRequested", slotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"CoreWebView2::remove_NewWindowRequested", slotOf(&ICoreWebView2::remove_NewWindowRequested), 45},
      {"Settings::put_IsStatusBarEnabled", slotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {"Settings::put_AreDevToolsEnabled", slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreDefaultContextMenusEnabled", slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"Settings::put_AreHostObjectsAllowed", slotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings9::put_IsNonClientRegionSupportEnabled", slotOf(&ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled), 38},
      {"NavigationStartingEventArgs::get_Uri", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationStartingEventArgs::get_IsUserInitiated", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
      {"NavigationStartingEventArgs::put_Cancel", slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NewWindowRequestedEventArgs::get_Uri", slotOf(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {"NewWindowRequestedEventArgs::put_Handled", slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"ProcessFailedEventArgs::get_ProcessFailedKind", slotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"WebMessageReceivedEventArgs::get_Source", slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"WebMessageReceivedEventArgs::TryGetWebMessageAsString", slotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString),
       5},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run names every method that has shifted.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.documented) << c.name;
}

// Gives the id in the registry form, with braces and uppercase hex digits. Only ASCII characters
// occur in it, so narrowing each wide character to a char loses nothing.
std::string text(const GUID& g) {
  wchar_t buf[64];
  int n = StringFromGUID2(g, buf, 64);
  // The count returned includes the terminator: an id gives 39, and the first 38 characters are
  // kept. It is 0 when the buffer is too small, which gives an empty string that matches no row.
  return n > 0 ? std::string(buf, buf + n - 1) : std::string();
}

// Comparing text instead of raw fields catches a digit or a group mistyped in the declared
// constant. The expected strings must keep their uppercase digits and braces, because the
// comparison is exact.
TEST(WebView2Interfaces, IdsAreTheDocumentedOnes) {
  struct Case {
    // A reference, so each row reads the declared constant itself.
    const GUID& id;
    const char* documented;
  };
  const Case cases[] = {
      {kIID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {kIID_EnvironmentCompleted, "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {kIID_ControllerCompleted, "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {kIID_AddScriptCompleted, "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
      {kIID_ExecuteScriptCompleted, "{49511172-CC67-4BCA-9923-137112F4C4CC}"},
      {kIID_NavigationStarting, "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
      {kIID_NewWindowRequested, "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
      {kIID_ProcessFailed, "{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}"},
      {kIID_WebMessageReceived, "{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {kIID_Settings9, "{0528A73B-E92D-49F4-927A-E547DDDAA37D}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.id), c.documented);
}

}  // namespace
}  // namespace tessaron::gui::wv2
