# The launcher as this repository's Windows tree builds it: its compile and
# link settings, the one build of its libraries, where its two images go,
# and tarqen_add_launcher() from the module that the CMake package installs
# too, with the packer of the host tree.

include("${CMAKE_CURRENT_LIST_DIR}/TarqenLauncherCode.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/TarqenInstallLayout.cmake")

# Where the launcher images (image/CMakeLists.txt) are written:
# launcher-gui.exe and launcher-console.exe, at this fixed place of the
# Windows tree, where the host tree's packer finds them.
set(TARQEN_LAUNCHER_IMAGE_DIR "${CMAKE_BINARY_DIR}/image")
set(TARQEN_LAUNCHER_IMAGE_TARGETS launcher-gui launcher-console)

# tarqen_add_launcher() writes every image with the packer of the host tree,
# exactly as a pack does; a relinked launcher image writes its images again.
set(TARQEN_PACKER "${TARQEN_HOST_BINARY_DIR}/packer/tarqen-pack")
set(TARQEN_LAUNCHER_IMAGE_DEPENDS ${TARQEN_LAUNCHER_IMAGE_TARGETS})
include("${CMAKE_CURRENT_LIST_DIR}/TarqenAddLauncher.cmake")

# Every launcher library is built once, for every image: what differs
# between images (the cache, parallel extraction, the EXE entry, the
# strings) is the image's settings record, read at start
# (paths/image_settings.h). LINK names the libraries it uses.
function(tarqen_launcher_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
  add_library(${name} STATIC ${arg_SOURCES})
  tarqen_launcher_code(${name})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${arg_LINK})
endfunction()
