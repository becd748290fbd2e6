# The CMake route into an image, as tarqen_add_launcher() takes it, run in
# script mode: cmake -DSOURCE=<repo> -DTARQEN_PACKER=<packer> -DOUT=<dir>
# -DVALUES=<file> -P cmake_route.cmake. The values file sets PRODUCT,
# VERSION, TARGET_SPEC, FILE_VERSION, MANIFEST_NAME and, when it likes,
# EXECUTION_LEVEL, CONSOLE, ENTRY_EXE, KEEP_CACHE (CACHE is a keyword of
# set()) and PARALLEL_EXTRACTION with bracket arguments, which keep every
# byte (a -D value loses its trailing blanks). With ATTACHED_DATA set, the
# image is then written as the route's build step writes it, to
# OUT/route.exe.
include("${SOURCE}/cmake/TarqenAddLauncher.cmake")
include("${VALUES}")
tarqen_image_flags(flags "${CONSOLE}" "${ENTRY_EXE}" "${KEEP_CACHE}")
tarqen_image_values(values PRODUCT "${PRODUCT}" VERSION "${VERSION}" TARGET_SPEC "${TARGET_SPEC}"
  FILE_VERSION "${FILE_VERSION}" MANIFEST_NAME "${MANIFEST_NAME}" EXECUTION_LEVEL "${EXECUTION_LEVEL}"
  PARALLEL_EXTRACTION "${PARALLEL_EXTRACTION}" ${flags})
if(DEFINED ATTACHED_DATA)
  execute_process(COMMAND "${TARQEN_PACKER}" pack --quiet --attached-data "${ATTACHED_DATA}" ${values}
      --output "${OUT}/route.exe"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the route's pack failed")
  endif()
endif()
