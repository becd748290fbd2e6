# tarqen.exe: the packer built by the Windows tree, x86-64, statically
# linked, for the console subsystem with the wide entry (wmain), so that
# the command line reaches it as UTF-16 whatever the code page.
#
# Its header-only dependencies are Debian's, made visible to the cross
# compiler without the host's other headers: copied into this build tree
# at configure time. zstd is the Windows libzstd of the tree
# (cmake/WindowsDependencies.cmake) in its multithreaded build, SHA-256 the
# system's CNG (bcrypt.dll).
set(host_headers "${CMAKE_CURRENT_BINARY_DIR}/host_headers")
foreach(header_dir /usr/include/CLI /usr/include/nlohmann)
  if(NOT IS_DIRECTORY "${header_dir}")
    message(FATAL_ERROR "${header_dir} not found; run ./tarqen setup (it installs libcli11-dev and nlohmann-json3-dev)")
  endif()
  file(COPY "${header_dir}" DESTINATION "${host_headers}")
endforeach()
foreach(header stb_image.h stb_image_resize.h stb_image_write.h)
  if(NOT EXISTS "/usr/include/stb/${header}")
    message(FATAL_ERROR "/usr/include/stb/${header} not found; run ./tarqen setup (it installs libstb-dev)")
  endif()
  configure_file("/usr/include/stb/${header}" "${host_headers}/stb/${header}" COPYONLY)
endforeach()

add_library(tarqen_packing_windows STATIC ${TARQEN_PACKER_SOURCES}
  signing/authenticode_windows.cpp
  signing/signing_windows.cpp
  image_writing/stb_library.cpp
  platform/file_system_windows.cpp
  platform/process_windows.cpp
  platform/sha256_windows.cpp
  platform/windows_digest.cpp
  platform/windows_text.cpp)
target_include_directories(tarqen_packing_windows PUBLIC ${TARQEN_PACKER_INCLUDE_DIRS})
target_include_directories(tarqen_packing_windows SYSTEM PUBLIC "${host_headers}" "${host_headers}/stb")
target_compile_definitions(tarqen_packing_windows PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# The same bytes from every checkout: no build path in assertion texts,
# no link time in the header.
set(windows_packer_path_maps "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=out")
target_compile_options(tarqen_packing_windows PRIVATE -Wall -Wextra ${windows_packer_path_maps})
target_compile_definitions(tarqen_packing_windows PRIVATE TARQEN_VERSION="${PROJECT_VERSION}")
target_link_libraries(tarqen_packing_windows PUBLIC tarqen_contracts zstd::windows_multithread bcrypt crypt32)

add_executable(tarqen_exe ${TARQEN_PACKER_COMMAND_SOURCES} command_line/installation.cpp platform/program_entry_windows.cpp)
# Beside the launcher images that it writes executables from, as in the zip.
set_target_properties(tarqen_exe PROPERTIES OUTPUT_NAME tarqen RUNTIME_OUTPUT_DIRECTORY "${TARQEN_LAUNCHER_IMAGE_DIR}")
target_compile_options(tarqen_exe PRIVATE -Wall -Wextra ${windows_packer_path_maps})
target_compile_definitions(tarqen_exe PRIVATE TARQEN_VERSION="${PROJECT_VERSION}"
  TARQEN_LAUNCHER_IMAGES_FROM_PACKER=".")
target_link_options(tarqen_exe PRIVATE -static -municode -s -Wl,--no-insert-timestamp)
target_link_libraries(tarqen_exe PRIVATE tarqen_packing_windows)
