# The zip of tarqen.exe for Windows hosts (windows_zip.py), which
# ./tarqen package puts beside the .deb: one folder with the packer and the
# launcher images that it writes executables from.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Its name and place: cmake/TarqenInstallLayout.cmake.
set(windows_zip_files "$<TARGET_FILE:tarqen_exe>" "$<TARGET_FILE:launcher-gui>" "$<TARGET_FILE:launcher-console>")
add_custom_command(OUTPUT "${TARQEN_WINDOWS_ZIP}"
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/windows_zip.py" "${TARQEN_WINDOWS_ZIP}"
    "${TARQEN_WINDOWS_ZIP_NAME}" ${windows_zip_files}
  DEPENDS tarqen_exe launcher-gui launcher-console "${CMAKE_CURRENT_SOURCE_DIR}/windows_zip.py" VERBATIM)
add_custom_target(tarqen_windows_zip ALL DEPENDS "${TARQEN_WINDOWS_ZIP}")
