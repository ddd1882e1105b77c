# The launcher's page: its files built into the program and assembled into one
# self-contained document. Kept apart from the bridge's targets in this folder.
set(TESSARON_PAGE_FONTS_DIR ${PROJECT_SOURCE_DIR}/.cache/page-fonts CACHE PATH
  "where scripts/deps puts the page's fonts (fetched from npm, never committed)")

# Check the fonts against their committed digests; a missing or different
# file stops the build with what to do about it.
set(page_dir ${CMAKE_CURRENT_LIST_DIR}/page)
file(STRINGS ${page_dir}/fonts.sha256 font_lines REGEX "^[^#]")
set(page_font_files)
foreach(line IN LISTS font_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 2 name)
  list(GET fields 3 want)
  set(file ${TESSARON_PAGE_FONTS_DIR}/${name})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The page's font ${name} is missing from ${TESSARON_PAGE_FONTS_DIR}: run scripts/deps.")
  endif()
  file(SHA256 ${file} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "The page's font ${file} does not have the SHA-256 listed in ${page_dir}/fonts.sha256: run scripts/deps.")
  endif()
  list(APPEND page_font_files fonts/${name} ${file})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_dir}/fonts.sha256)

add_library(tessaron_page STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_assembly.cpp
)
target_link_libraries(tessaron_page PUBLIC tessaron_launcher tessaron_appicon)
tessaron_embed_files(tessaron_page tessaron::window::pageFile window/page_files.h
  NAMES index.html ${page_dir}/index.html
        launcher.css ${page_dir}/launcher.css
        launcher.js ${page_dir}/launcher.js
        morvale-logo.svg ${page_dir}/morvale-logo.svg
        ${page_font_files})
