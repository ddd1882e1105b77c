# The Windows installer, made with NSIS's makensis (a Linux program) from the
# cross-built launcher: `installer` makes packages/tessaron-launcher-setup.exe
# from the program players get; `test-installer` the same around the
# end-to-end tests' launcher (build 5, trusting the tests' keys).
find_program(MAKENSIS makensis)
set(here ${CMAKE_CURRENT_LIST_DIR})
# The icon and the wizard's picture are drawn from the mark by
# tessaron-mark-icons, a Linux program (scripts/make-icons); the Linux tests
# check that they are what it draws today.
set(TESSARON_ICON ${PROJECT_SOURCE_DIR}/src/app/windows/tessaron-launcher.ico)
set(TESSARON_WIZARD_BITMAP ${here}/wizard.bmp)

# tessaron_windows_installer(NAME PROGRAM-TARGET BUILD OUTPUT)
function(tessaron_windows_installer name program build out)
  set(dir ${TESSARON_PACKAGE_DIR}/${name})
  # The program without its symbols; the symbols beside, in a file the
  # program names (.gnu_debuglink), for crash reports.
  add_custom_command(
    OUTPUT ${dir}/tessaron-launcher.exe ${dir}/symbols/tessaron-launcher.exe.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/symbols
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${dir}/symbols/tessaron-launcher.exe.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${dir}/symbols/tessaron-launcher.exe.debug
            $<TARGET_FILE:${program}> ${dir}/tessaron-launcher.exe
    DEPENDS ${program}
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${MAKENSIS} -V2 -DBUILD=${build} -DPROGRAM=${dir}/tessaron-launcher.exe -DLOCALE=${TESSARON_LOCALE_DIR} -DICON=${TESSARON_ICON}
            -DWIZARD_BITMAP=${TESSARON_WIZARD_BITMAP} -DOUTFILE=${out} ${here}/tessaron-launcher.nsi
    DEPENDS ${dir}/tessaron-launcher.exe launcher-catalogues ${here}/tessaron-launcher.nsi ${TESSARON_ICON} ${TESSARON_WIZARD_BITMAP}
    VERBATIM)
  add_custom_target(${name} DEPENDS ${out})
endfunction()

if(MAKENSIS)
  tessaron_windows_installer(installer tessaron-launcher ${TESSARON_LAUNCHER_BUILD}
    ${CMAKE_BINARY_DIR}/packages/tessaron-launcher-setup.exe)
  if(TESSARON_TESTS AND TESSARON_TEST_KEYS_FILE)
    tessaron_windows_installer(test-installer tessaron-launcher-test-b5 5
      ${TESSARON_PACKAGE_DIR}/test-installer/tessaron-launcher-setup.exe)
  endif()
endif()
