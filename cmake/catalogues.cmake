# The launcher's message catalogues: po/launcher/<lang>.po, compiled by msgfmt
# into ${TESSARON_LOCALE_DIR}/<lang>/LC_MESSAGES/tessaron-launcher.mo, which
# the program finds in "locale" beside itself. The pseudo-language's catalogue
# is made from the template at build, in builds that have it.
#
# The template, po/launcher/tessaron-launcher.pot, is made from the sources
# with `cmake --build B --target launcher-pot` and the catalogues brought up
# to it with `--target launcher-po-update`.
find_program(MSGFMT msgfmt REQUIRED)
find_program(XGETTEXT xgettext)
find_program(MSGMERGE msgmerge)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TESSARON_LANGUAGES de pl ar)
set(TESSARON_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
set(po_dir ${PROJECT_SOURCE_DIR}/po/launcher)
set(pot ${po_dir}/tessaron-launcher.pot)

set(mo_files)
foreach(lang ${TESSARON_LANGUAGES})
  set(mo ${TESSARON_LOCALE_DIR}/${lang}/LC_MESSAGES/tessaron-launcher.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARON_LOCALE_DIR}/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${po_dir}/${lang}.po
    DEPENDS ${po_dir}/${lang}.po
    COMMENT "Catalogue ${lang}"
    VERBATIM)
  list(APPEND mo_files ${mo})
endforeach()
if(TESSARON_PSEUDO_LANGUAGE)
  set(mo ${TESSARON_LOCALE_DIR}/qps-ploc/LC_MESSAGES/tessaron-launcher.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARON_LOCALE_DIR}/qps-ploc/LC_MESSAGES
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/po/pseudo_po.py ${pot} ${CMAKE_BINARY_DIR}/qps-ploc.po
    COMMAND ${MSGFMT} --check -o ${mo} ${CMAKE_BINARY_DIR}/qps-ploc.po
    DEPENDS ${pot} ${PROJECT_SOURCE_DIR}/po/pseudo_po.py
    COMMENT "Catalogue qps-ploc (the pseudo-language)"
    VERBATIM)
  list(APPEND mo_files ${mo})
endif()
add_custom_target(launcher-catalogues ALL DEPENDS ${mo_files})

# A program built into another folder finds the catalogues through a link.
function(tessaron_catalogues_beside target)
  get_target_property(dir ${target} BINARY_DIR)
  if(NOT EXISTS ${dir}/locale)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${TESSARON_LOCALE_DIR} ${dir}/locale SYMBOLIC)
  endif()
  add_dependencies(${target} launcher-catalogues)
endfunction()

if(XGETTEXT)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
  list(FILTER sources EXCLUDE REGEX "^src/window/page/")
  list(SORT sources)
  set(launcher_xgettext ${XGETTEXT} --from-code=UTF-8 --language=C++ --keyword= --keyword=say:1 --keyword=sayN:1,2 --keyword=tr:1
      --keyword=trN:1,2 --keyword=N_:1 --keyword=Words:1 --keyword=sayf:1 --keyword=trf:1 --keyword=wordsOr:2 --keyword=WordsOr:2 --keyword=hubSaid:2 --keyword=saidOver:1 --keyword=logf:1 --keyword=said:1 --keyword=plain:2 --keyword=refusal:2 --flag=say:1:no-c-format --flag=sayN:1:no-c-format --flag=tr:1:no-c-format --flag=trN:1:no-c-format --flag=N_:1:no-c-format --flag=Words:1:no-c-format --flag=sayf:1:no-c-format --flag=trf:1:no-c-format --flag=wordsOr:2:no-c-format --flag=WordsOr:2:no-c-format --flag=hubSaid:2:no-c-format --flag=saidOver:1:no-c-format --flag=said:1:no-c-format --flag=plain:2:no-c-format --flag=refusal:2:no-c-format --flag=logf:1:no-c-format
      --add-comments=TRANSLATORS: --package-name=tessaron-launcher
      --msgid-bugs-address=support@tessaron.example --sort-by-file --no-wrap)
  add_custom_target(launcher-pot
    COMMAND ${launcher_xgettext} -o ${pot} ${sources}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "The launcher's catalogue template"
    VERBATIM)
  set(updates)
  foreach(lang ${TESSARON_LANGUAGES})
    list(APPEND updates COMMAND ${MSGMERGE} --quiet --update --backup=none --no-wrap --sort-by-file ${po_dir}/${lang}.po ${pot})
  endforeach()
  add_custom_target(launcher-po-update ${updates} DEPENDS ${pot} VERBATIM)
endif()

# The tests check that the template holds every sentence of the sources and
# that each catalogue translates all of it.
if(XGETTEXT AND TESSARON_TESTS)
  add_test(NAME launcher_strings_current
    COMMAND ${launcher_xgettext} -o ${CMAKE_BINARY_DIR}/launcher-check.pot ${sources}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  add_test(NAME launcher_strings_translated
    COMMAND ${CMAKE_COMMAND} -DPOT=${pot} -DCHECK=${CMAKE_BINARY_DIR}/launcher-check.pot -DPO_DIR=${po_dir}
      "-DLANGUAGES=${TESSARON_LANGUAGES}" -P ${PROJECT_SOURCE_DIR}/cmake/catalogues_check.cmake)
  set_tests_properties(launcher_strings_current PROPERTIES LABELS unit FIXTURES_SETUP launcher_pot)
  set_tests_properties(launcher_strings_translated PROPERTIES LABELS unit FIXTURES_REQUIRED launcher_pot)
endif()
