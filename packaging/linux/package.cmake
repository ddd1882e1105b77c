# The Linux program's package files, their install rules (component
# "launcher", under the install prefix), the Debian package through CPack and
# the per-user tarball.
set(pkg ${TESSARON_PACKAGE_DIR})
set(here ${CMAKE_CURRENT_LIST_DIR})
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/icons ${CMAKE_BINARY_DIR}/packaging-icons)
find_program(PYTHON3 python3 REQUIRED)
find_program(GZIP gzip REQUIRED)

# The program without its symbols, and the symbols in a file of their own
# that the stripped program names (.gnu_debuglink).
add_custom_command(
  OUTPUT ${pkg}/bin/tessaron-launcher ${pkg}/symbols/tessaron-launcher.debug
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg}/bin ${pkg}/symbols
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:tessaron-launcher> ${pkg}/symbols/tessaron-launcher.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${pkg}/symbols/tessaron-launcher.debug
          $<TARGET_FILE:tessaron-launcher> ${pkg}/bin/tessaron-launcher
  DEPENDS tessaron-launcher
  VERBATIM)

set(hicolor_sizes 16 22 24 32 48 64 128 256 512)
set(icons)
foreach(size IN LISTS hicolor_sizes)
  list(APPEND icons ${pkg}/hicolor/${size}x${size}/apps/tessaron-launcher.png)
endforeach()
add_custom_command(
  OUTPUT ${icons}
  COMMAND tessaron-mark-icons hicolor ${pkg}/hicolor
  DEPENDS tessaron-mark-icons
  VERBATIM)

# The manual page's options are what the program prints for -help.
add_custom_command(
  OUTPUT ${pkg}/man/tessaron-launcher.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg}/man
  COMMAND ${PYTHON3} ${here}/make_manpage.py $<TARGET_FILE:tessaron-launcher> ${here}/tessaron-launcher.1.in
          ${TESSARON_LAUNCHER_BUILD} ${pkg}/man/tessaron-launcher.1.gz
  DEPENDS tessaron-launcher ${here}/make_manpage.py ${here}/tessaron-launcher.1.in
  VERBATIM)

# The page in each language: po4a translates the template's text with the
# page's own catalogues (po/man/<lang>.po, listed in po/man/po4a.cfg), and the
# options come translated from the program's help in that language. A
# paragraph a catalogue lacks stays English here; the test
# man_pages_translated fails on it.
find_program(PO4A po4a REQUIRED)
set(man_pages ${pkg}/man/tessaron-launcher.1.gz)
set(man_templates)
set(man_catalogues)
foreach(lang ${TESSARON_LANGUAGES})
  list(APPEND man_templates ${pkg}/man/${lang}/tessaron-launcher.1.in)
  list(APPEND man_catalogues ${PROJECT_SOURCE_DIR}/po/man/${lang}.po)
endforeach()
add_custom_command(
  OUTPUT ${man_templates}
  COMMAND ${PO4A} --no-update --srcdir ${PROJECT_SOURCE_DIR} --destdir ${pkg} ${PROJECT_SOURCE_DIR}/po/man/po4a.cfg
  DEPENDS ${here}/tessaron-launcher.1.in ${PROJECT_SOURCE_DIR}/po/man/po4a.cfg ${man_catalogues}
  VERBATIM)
foreach(lang ${TESSARON_LANGUAGES})
  set(page ${pkg}/man/${lang}/tessaron-launcher.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${PYTHON3} ${here}/make_manpage.py $<TARGET_FILE:tessaron-launcher> ${pkg}/man/${lang}/tessaron-launcher.1.in
            ${TESSARON_LAUNCHER_BUILD} ${page} ${lang}
    DEPENDS tessaron-launcher launcher-catalogues ${here}/make_manpage.py ${pkg}/man/${lang}/tessaron-launcher.1.in
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()

string(TIMESTAMP TESSARON_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TESSARON_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${here}/example.tessaron.launcher.metainfo.xml.in ${pkg}/example.tessaron.launcher.metainfo.xml @ONLY)
configure_file(${here}/changelog.in ${pkg}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${pkg}/doc/changelog.gz
  COMMAND ${GZIP} -9nkf ${pkg}/doc/changelog
  DEPENDS ${pkg}/doc/changelog
  VERBATIM)

add_custom_target(tessaron_package_files ALL
  DEPENDS ${pkg}/bin/tessaron-launcher ${icons} ${man_pages} ${pkg}/doc/changelog.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${pkg}/bin/tessaron-launcher DESTINATION bin COMPONENT launcher)
install(FILES ${here}/tessaron-launcher.desktop DESTINATION share/applications COMPONENT launcher)
install(DIRECTORY ${pkg}/hicolor DESTINATION share/icons COMPONENT launcher)
install(FILES ${pkg}/example.tessaron.launcher.metainfo.xml DESTINATION share/metainfo COMPONENT launcher)
install(FILES ${pkg}/man/tessaron-launcher.1.gz DESTINATION share/man/man1 COMPONENT launcher)
foreach(lang ${TESSARON_LANGUAGES})
  install(FILES ${pkg}/man/${lang}/tessaron-launcher.1.gz DESTINATION share/man/${lang}/man1 COMPONENT launcher)
endforeach()
# The message catalogues, which the program finds in ../share/locale (the
# pseudo-language is for tests and never shipped).
foreach(lang ${TESSARON_LANGUAGES})
  install(FILES ${TESSARON_LOCALE_DIR}/${lang}/LC_MESSAGES/tessaron-launcher.mo DESTINATION share/locale/${lang}/LC_MESSAGES
          COMPONENT launcher)
endforeach()
install(FILES ${here}/copyright ${pkg}/doc/changelog.gz DESTINATION share/doc/tessaron-launcher COMPONENT launcher)
# The updates with the window closed, as systemd user units: shipped off
# (nothing enables them); the launcher's setting writes the player's own hours
# over them in ~/.config/systemd/user and enables that timer.
install(FILES ${here}/tessaron-launcher-update.service ${here}/tessaron-launcher-update.timer DESTINATION lib/systemd/user
        COMPONENT launcher)
# Only in the Debian package: the marker that tells the program the package
# manager updates it (the tarball's program updates itself).
install(FILES ${here}/installed-by-package DESTINATION share/tessaron-launcher COMPONENT package)

# The Debian package: only the launcher's component, under /usr, with the
# libraries it links found by dpkg-shlibdeps. The window's libraries are
# loaded when a window opens, so they are recommended (WebKitGTK from 2.40,
# which the window needs), as is xdg-utils, through which every browser and
# folder opens: without them every command still works.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};launcher;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
set(CPACK_PACKAGE_NAME tessaron-launcher)
set(CPACK_PACKAGE_VENDOR Tessaron)
set(CPACK_PACKAGE_VERSION ${TESSARON_LAUNCHER_BUILD})
set(CPACK_PACKAGE_CONTACT "Tessaron <support@tessaron.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs, updates and starts Tessaron's games")
# The long description as dpkg shows it: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The launcher keeps Morvale and Tessaron's other games installed, up to date"
  "and ready to play: it checks every release against Tessaron's signatures,"
  "resumes interrupted downloads and goes back to the version before when a new"
  "one fails to start. It signs players in to buy and play paid games, and serves"
  "support staff and scripts as a command-line tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.tessaron.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0, libwebkit2gtk-4.1-0 (>= 2.40), xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
include(CPack)

# The tarball for a per-user install on any other Linux: the same files under
# one folder, with install.sh and uninstall.sh.
add_custom_target(linux-tarball
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSCRIPTS=${here}
          -DOUT=${CMAKE_BINARY_DIR}/packages/tessaron-launcher-linux-amd64.tar.gz -P ${here}/tarball.cmake
  DEPENDS tessaron_package_files
  VERBATIM)
