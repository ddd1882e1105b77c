# Run as a test: each of the manual page's catalogues (po/man/<lang>.po)
# translates every paragraph of the English page as it is now, with nothing
# fuzzy. A paragraph added or changed in the page shows as untranslated here
# until `po4a --no-translations po/man/po4a.cfg` brings the catalogues up to
# it and it is translated.
#
#   cmake -DPAGE=tessaron-launcher.1.in -DPO_DIR=po/man "-DLANGUAGES=de;pl;ar" -DOUT=DIR -P man_catalogues_check.cmake
find_program(PO4A_TRANSLATE po4a-translate REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)
set(failed "")
foreach(lang ${LANGUAGES})
  set(po ${PO_DIR}/${lang}.po)
  execute_process(COMMAND ${PO4A_TRANSLATE} -f man -M UTF-8 -L UTF-8 -k 100 -m ${PAGE} -p ${po} -l ${OUT}/${lang}.1
                  RESULT_VARIABLE translated OUTPUT_VARIABLE said ERROR_VARIABLE said)
  execute_process(COMMAND ${MSGFMT} --check --statistics -o /dev/null ${po} RESULT_VARIABLE fmt ERROR_VARIABLE counts)
  if(NOT translated EQUAL 0 OR NOT EXISTS ${OUT}/${lang}.1 OR NOT fmt EQUAL 0 OR counts MATCHES "fuzzy")
    string(REGEX REPLACE "[^\n]*deprecated[^\n]*\n?" "" said "${said}")
    string(STRIP "${counts} ${said}" why)
    list(APPEND failed "${lang}.po: ${why}")
  endif()
  file(REMOVE ${OUT}/${lang}.1)
endforeach()
if(failed)
  string(JOIN "\n" failed ${failed})
  message(FATAL_ERROR "manual page catalogues that don't translate every paragraph:\n${failed}")
endif()
