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

# The page's catalogues, one gettext catalogue a language under po/page,
# checked by msgfmt and written as the script's first file; test builds add
# the pseudo-language made from the template.
find_program(TESSARON_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(TESSARON_MSGFMT msgfmt REQUIRED)
set(page_po_dir ${PROJECT_SOURCE_DIR}/po/page)
file(GLOB page_po_files CONFIGURE_DEPENDS ${page_po_dir}/*.po)
set(page_catalogues ${CMAKE_CURRENT_BINARY_DIR}/page/catalogues.js)
set(page_pseudo "")
if(TESSARON_PSEUDO_LANGUAGE)
  set(page_pseudo --pseudo)
endif()
add_custom_command(OUTPUT ${page_catalogues}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/page
  COMMAND ${TESSARON_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/page-catalogues ${page_catalogues}
          ${page_po_dir}/tessaron-page.pot ${page_pseudo} ${page_po_files}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/page-catalogues ${page_po_dir}/tessaron-page.pot ${page_po_files}
  COMMENT "The page's catalogues"
  VERBATIM)
add_custom_target(tessaron_page_catalogues DEPENDS ${page_catalogues})

# The script's files, joined in this order by the assembly (page_assembly.cpp).
set(page_scripts elements words memory library account settings dialogs doings title_bar start)
set(page_script_files catalogues.js ${page_catalogues})
foreach(name IN LISTS page_scripts)
  list(APPEND page_script_files script/${name}.js ${page_dir}/script/${name}.js)
endforeach()

add_library(tessaron_page STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_assembly.cpp
)
target_link_libraries(tessaron_page PUBLIC tessaron_launcher tessaron_appicon)
tessaron_embed_files(tessaron_page tessaron::window::pageFile window/page_files.h
  NAMES index.html ${page_dir}/index.html
        launcher.css ${page_dir}/launcher.css
        ${page_script_files}
        morvale-logo.svg ${page_dir}/morvale-logo.svg
        ${page_font_files})
add_dependencies(tessaron_page tessaron_page_catalogues)
