# The Windows program's libraries: static builds from the prefix that
# scripts/deps-windows makes (TESSARON_WINDOWS_DEPS_PREFIX), zlib from mingw's
# own folder, and nlohmann-json's headers taken from the Linux system (they
# are the same on every system).
if(NOT TESSARON_WINDOWS_DEPS_PREFIX)
  message(FATAL_ERROR "Set TESSARON_WINDOWS_DEPS_PREFIX to the prefix scripts/deps-windows printed.")
endif()
# A prefix made anew (its recipe changed) leaves what the cache found in the
# one before pointing at a folder that is gone: forget those paths.
if(TESSARON_WINDOWS_DEPS_FOUND_IN AND NOT TESSARON_WINDOWS_DEPS_FOUND_IN STREQUAL TESSARON_WINDOWS_DEPS_PREFIX)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(v ${cached})
    string(FIND "${${v}}" "${TESSARON_WINDOWS_DEPS_FOUND_IN}" at)
    if(at EQUAL 0 AND NOT v STREQUAL "TESSARON_WINDOWS_DEPS_FOUND_IN")
      unset(${v} CACHE)
    endif()
  endforeach()
endif()
set(TESSARON_WINDOWS_DEPS_FOUND_IN ${TESSARON_WINDOWS_DEPS_PREFIX} CACHE INTERNAL "the prefix the Windows libraries were found in")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${TESSARON_WINDOWS_DEPS_PREFIX})
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(CURL REQUIRED CONFIG)
find_package(fmt REQUIRED CONFIG)
find_library(ZLIB_LIBRARY NAMES libz.a)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_library(ZSTD_LIBRARY NAMES libzstd.a PATHS ${TESSARON_WINDOWS_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(zstd::libzstd STATIC IMPORTED)
set_target_properties(zstd::libzstd PROPERTIES IMPORTED_LOCATION ${ZSTD_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES
                                                                                ${TESSARON_WINDOWS_DEPS_PREFIX}/include)
# gettext's libintl, static, for the message catalogues.
find_path(Intl_INCLUDE_DIR libintl.h PATHS ${TESSARON_WINDOWS_DEPS_PREFIX}/include NO_DEFAULT_PATH REQUIRED)
find_library(Intl_LIBRARY NAMES libintl.a PATHS ${TESSARON_WINDOWS_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_package(Intl REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(TESSARON_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
if(NOT EXISTS ${TESSARON_JSON_INCLUDE}/nlohmann/json.hpp)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json's headers are missing (Debian's nlohmann-json3-dev)")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION ${TESSARON_JSON_INCLUDE})
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TESSARON_JSON_INCLUDE})
