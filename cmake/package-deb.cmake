# Runs before the Debian package is made: compresses the manual page and
# the changelog the way Debian packages carry them.
file(GLOB_RECURSE uncompressed "${CPACK_TEMPORARY_DIRECTORY}/*.1" "${CPACK_TEMPORARY_DIRECTORY}/changelog")
foreach(file IN LISTS uncompressed)
  execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
