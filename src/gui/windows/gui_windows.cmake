# The graphical table on Windows: the progress window and the message box in
# plain Win32 and GDI, linked straight into the program (nothing is loaded at
# run time). Included by the top level for Windows builds, after
# enable_testing() so that its test is registered.
set(TESSARON_GUI_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(tessaron_gui_windows STATIC
  ${TESSARON_GUI_WINDOWS_DIR}/desktop_notice.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/dpi.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/gui_api.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/message_box.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/progress_paint.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/progress_window.cpp
  ${TESSARON_GUI_WINDOWS_DIR}/wide_text.cpp
)
target_include_directories(tessaron_gui_windows PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The per-monitor DPI calls are looked up at run time, so nothing beyond user32
# and gdi32 is needed and older systems still run the window.
target_link_libraries(tessaron_gui_windows PUBLIC tessaron_platform user32 gdi32 shell32 Threads::Threads)

# Each state of the progress window in turn, to look at (tools/progress-demo-windows).
add_executable(progress-demo-windows WIN32 ${PROJECT_SOURCE_DIR}/tools/progress-demo-windows/main.cpp)
target_link_libraries(progress-demo-windows PRIVATE tessaron_gui_windows)
target_link_options(progress-demo-windows PRIVATE -static -static-libgcc -static-libstdc++)

if(TESSARON_TESTS)
  add_executable(progress_window_windows_test ${PROJECT_SOURCE_DIR}/tests/gui_windows/progress_window_windows_test.cpp)
  target_link_libraries(progress_window_windows_test PRIVATE tessaron_gui_windows)
  target_link_options(progress_window_windows_test PRIVATE -static -static-libgcc -static-libstdc++)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Under Wine the windows need an X display: a private Xvfb of the test's own.
    add_test(NAME progress_window_windows_test
      COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:progress_window_windows_test>)
  else()
    add_test(NAME progress_window_windows_test COMMAND progress_window_windows_test)
  endif()
  set_tests_properties(progress_window_windows_test PROPERTIES LABELS gui TIMEOUT 180)
endif()
