# The launcher's window on Windows: a window of our own filled by Microsoft
# Edge WebView2, reached through the same table of functions as the Linux web
# view module (tessaron_webview_api). It is linked into the program, which
# calls tessaron_webview_api directly instead of loading a module. The
# WebView2 interfaces are declared in webview2_com.h, so no SDK is needed;
# the runtime itself is found in the registry and loaded when the window opens.
add_library(tessaron_webview2_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/webview2_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_window.cpp
)
target_include_directories(tessaron_webview2_windows PUBLIC ${PROJECT_SOURCE_DIR}/src)
# tessaron_webview for the runtime discovery (webview/runtime.h); the system
# libraries for windows (user32), COM (ole32) and the registry (advapi32).
# shell32 is looked up at run time, for the taskbar question only.
target_link_libraries(tessaron_webview2_windows PUBLIC tessaron_webview tessaron_gui_windows PRIVATE user32 ole32 uuid advapi32)
