# Run as a test: the template kept in po/launcher must be the one the sources
# make now (CHECK, made by the test before), and every catalogue must translate
# all of it, with nothing fuzzy.
find_program(MSGCMP msgcmp REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)

# The two templates, without the line that dates them.
foreach(which POT CHECK)
  file(STRINGS ${${which}} lines ENCODING UTF-8)
  list(FILTER lines EXCLUDE REGEX "^\"POT-Creation-Date:")
  string(JOIN "\n" text_${which} ${lines})
endforeach()
if(NOT text_POT STREQUAL text_CHECK)
  message(FATAL_ERROR "${POT} is not current: build the target launcher-pot, then launcher-po-update, and translate what is new")
endif()

set(failed "")
foreach(lang ${LANGUAGES})
  set(po ${PO_DIR}/${lang}.po)
  execute_process(COMMAND ${MSGCMP} --use-untranslated ${po} ${POT} RESULT_VARIABLE cmp ERROR_VARIABLE cmp_err)
  execute_process(COMMAND ${MSGFMT} --check --statistics -o /dev/null ${po} RESULT_VARIABLE fmt ERROR_VARIABLE counts)
  if(NOT cmp EQUAL 0 OR NOT fmt EQUAL 0 OR counts MATCHES "fuzzy|untranslated")
    string(STRIP "${counts}" counts)
    list(APPEND failed "${lang}.po: ${counts} ${cmp_err}")
  endif()
endforeach()
if(failed)
  string(JOIN "\n" failed ${failed})
  message(FATAL_ERROR "catalogues that don't translate every sentence:\n${failed}")
endif()
