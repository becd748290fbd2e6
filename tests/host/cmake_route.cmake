# The CMake route into an image, as tarqen_add_launcher() takes it, run in
# script mode: cmake -DSOURCE=<repo> -DTARQEN_PACKER=<packer> -DOUT=<dir>
# -DVALUES=<file> -P cmake_route.cmake. The values file sets PRODUCT,
# VERSION, TARGET_SPEC, FILE_VERSION, MANIFEST_NAME and, when it likes,
# EXECUTION_LEVEL, CONSOLE, ENTRY_EXE, KEEP_CACHE (CACHE is a keyword of
# set()) and PARALLEL_EXTRACTION with bracket
# arguments, which keep every byte (a -D value loses its trailing blanks).
include("${SOURCE}/cmake/TarqenImageSources.cmake")
include("${VALUES}")
set(TARQEN_BUILD_TEMPLATES "${SOURCE}/image")
tarqen_image_flags(console "${CONSOLE}" "${ENTRY_EXE}" "${KEEP_CACHE}")
tarqen_image_sources("${OUT}" PRODUCT "${PRODUCT}" VERSION "${VERSION}" TARGET_SPEC "${TARGET_SPEC}"
  FILE_VERSION "${FILE_VERSION}" MANIFEST_NAME "${MANIFEST_NAME}" EXECUTION_LEVEL "${EXECUTION_LEVEL}" ${console}
  PARALLEL_EXTRACTION "${PARALLEL_EXTRACTION}" ICON_DIR "${OUT}")
