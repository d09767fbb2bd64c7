# Runs before a package is made from the staged files: compresses the manual
# page and the changelog the way Debian packages carry them, and dates every
# file and folder at SOURCE_DATE_EPOCH (the last commit), so that two builds
# of one commit give the same package.
file(GLOB_RECURSE uncompressed "${CPACK_TEMPORARY_DIRECTORY}/*.1" "${CPACK_TEMPORARY_DIRECTORY}/changelog")
foreach(file IN LISTS uncompressed)
  execute_process(COMMAND gzip -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${CPACK_TEMPORARY_DIRECTORY}" ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
