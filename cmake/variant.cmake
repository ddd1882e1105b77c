# tessaron_launcher_variant(TARGET [OUTPUT_NAME name] [KEYS_FILE file] [setting value]...)
#
# Builds the launcher program with its own build settings. Settings not given
# take the cache values. KEYS_FILE names a file, made during the build, whose
# text is the trusted-key list (tests and the demo generate their keys that way,
# so no private key is ever part of the sources).
set(TESSARON_SETTINGS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/build_settings.cmake)
set(TESSARON_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in)

function(tessaron_launcher_variant target)
  set(names LAUNCHER_BUILD CHANNEL TRUSTED_KEYS MANIFEST_URL CATALOGUE_URL HUB_URL SIGNIN_URL MIN_SEQUENCE FAULT_AFTER_TRIAL USAGE_DATA SUPPORT_EMAIL HANDOFF_PREFIX GRANT_PREFIX CHECKOUT_HOSTS AUTOMATION PAGE_RELOAD_SECONDS)
  cmake_parse_arguments(V "" "OUTPUT_NAME;KEYS_FILE;${names}" "KEYS_DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_settings)
  set(defs)
  foreach(n IN LISTS names)
    if(DEFINED V_${n})
      set(value "${V_${n}}")
    else()
      set(value "${TESSARON_${n}}")
    endif()
    list(APPEND defs "-DS_${n}=${value}")
  endforeach()
  if(V_KEYS_FILE)
    list(APPEND defs "-DKEYS_FILE=${V_KEYS_FILE}")
  endif()
  add_custom_command(
    OUTPUT ${dir}/tessaron_build_settings.h
    COMMAND ${CMAKE_COMMAND} ${defs} -DTEMPLATE=${TESSARON_SETTINGS_TEMPLATE} -DOUT=${dir}/tessaron_build_settings.h -P ${TESSARON_SETTINGS_SCRIPT}
    DEPENDS ${TESSARON_SETTINGS_SCRIPT} ${TESSARON_SETTINGS_TEMPLATE} ${V_KEYS_FILE} ${V_KEYS_DEPENDS}
    VERBATIM)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/app/main.cpp ${PROJECT_SOURCE_DIR}/src/app/build_settings.cpp ${dir}/tessaron_build_settings.h)
  target_include_directories(${target} PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE tessaron_app)
  if(WIN32)
    # A windowed program: no console opens when a player starts it. Its
    # manifest makes narrow text UTF-8 and the program aware of each monitor's DPI.
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/app/windows/tessaron-launcher.rc)
    # Its resources: the icon, and version information that names the build.
    set(rc_build "${TESSARON_LAUNCHER_BUILD}")
    if(DEFINED V_LAUNCHER_BUILD)
      set(rc_build "${V_LAUNCHER_BUILD}")
    endif()
    target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:TESSARON_RC_BUILD=${rc_build}>)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/app/windows/tessaron-launcher.rc PROPERTIES
      OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/app/windows/tessaron-launcher.ico;${PROJECT_SOURCE_DIR}/src/app/windows/tessaron-launcher.manifest")
  endif()
  if(V_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${V_OUTPUT_NAME})
  endif()
  tessaron_catalogues_beside(${target})
endfunction()
