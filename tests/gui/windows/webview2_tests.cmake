# The Windows web view's tests, run under Wine through the toolchain's
# emulator. The real WebView2 runtime does not run there: the window's tests
# use fake_webview2_runtime.dll, a stand-in with the runtime's entry point,
# built beside the test. The tests write the runtime's registry values under
# the current user (in the emulator's Wine prefix) and remove them again, so
# they run one at a time, as one test program.
add_library(fake_webview2_runtime SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_webview2_runtime.cpp)
target_include_directories(fake_webview2_runtime PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fake_webview2_runtime PRIVATE ole32)
target_link_options(fake_webview2_runtime PRIVATE -static)
set_target_properties(fake_webview2_runtime PROPERTIES PREFIX "" OUTPUT_NAME fake_webview2_runtime
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

add_executable(webview2_windows_test
  ${CMAKE_CURRENT_LIST_DIR}/webview2_com_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_handler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_window_test.cpp
)
target_link_libraries(webview2_windows_test PRIVATE tessaron_webview2_windows GTest::gtest_main ole32 user32 advapi32)
set_target_properties(webview2_windows_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(webview2_windows_test PRIVATE -static)
add_dependencies(webview2_windows_test fake_webview2_runtime)
# Windows are made for real, so Wine needs a display: the test runs under
# xvfb-run, through the toolchain's emulator. Without a display the window
# fails cleanly at "making the window" (the launcher then falls back), which
# the window's tests would count as failures.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_test(NAME webview2_windows_test
  COMMAND ${XVFB_RUN} -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:webview2_windows_test>
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(webview2_windows_test PROPERTIES LABELS gui RUN_SERIAL TRUE TIMEOUT 300)
