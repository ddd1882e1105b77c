# What players install: on Linux a Debian package (cmake --build B --target
# package) and a tarball with a per-user install script (--target
# linux-tarball); on Windows an installer (--target installer). Each holds a
# stripped copy of the program; its symbols are kept beside, for crash reports.
# A sanitizer's or a fuzzer's build is never packaged.
if(TESSARON_SANITIZE OR TESSARON_TSAN OR TESSARON_FUZZ)
  return()
endif()
set(TESSARON_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/packaging/windows/installer.cmake)
else()
  include(${PROJECT_SOURCE_DIR}/packaging/linux/package.cmake)
endif()
