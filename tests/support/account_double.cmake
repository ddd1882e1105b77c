# The account service double: a test tool that stands in for the publisher's
# account service. Built with the tests and on its own for the demo.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tessaron_account_double STATIC ${CMAKE_CURRENT_LIST_DIR}/account_double.cpp)
target_include_directories(tessaron_account_double PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tessaron_account_double PUBLIC tessaron_common PkgConfig::HTTPLIB)
# It hands out codes and grants with the prefixes the launcher is built for.
target_compile_definitions(tessaron_account_double PRIVATE HANDOFF_PREFIX="${TESSARON_HANDOFF_PREFIX}"
  GRANT_PREFIX="${TESSARON_GRANT_PREFIX}")
add_executable(tessaron-account-double ${CMAKE_CURRENT_LIST_DIR}/account_double_main.cpp)
target_link_libraries(tessaron-account-double PRIVATE tessaron_account_double)
