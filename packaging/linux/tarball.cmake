# cmake -DBUILD=DIR -DSCRIPTS=DIR -DOUT=FILE.tar.gz [-DSTAGE=DIR] -P tarball.cmake
#
# The per-user tarball: the launcher's component installed under one folder,
# tessaron-launcher/, beside its install.sh and uninstall.sh.
get_filename_component(out_dir ${OUT} DIRECTORY)
set(stage ${BUILD}/packaging/tarball)
if(STAGE)
  set(stage ${STAGE})
endif()
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component launcher --prefix ${stage}/tessaron-launcher
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${SCRIPTS}/install.sh ${SCRIPTS}/uninstall.sh DESTINATION ${stage}/tessaron-launcher
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${out_dir})
file(REMOVE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT} --format=gnutar tessaron-launcher
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${OUT}")
