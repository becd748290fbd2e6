# The Windows side of the package: the two launcher images that the
# installed packer writes every executable from, and the CMake package
# around tarqen_add_launcher().
install(TARGETS ${TARQEN_LAUNCHER_IMAGE_TARGETS} RUNTIME DESTINATION "${TARQEN_INSTALL_LIBDIR}" COMPONENT tarqen)

include(CMakePackageConfigHelpers)
configure_package_config_file(tarqenConfig.cmake.in "${CMAKE_CURRENT_BINARY_DIR}/tarqenConfig.cmake"
  INSTALL_DESTINATION "${TARQEN_INSTALL_CMAKEDIR}"
  PATH_VARS TARQEN_INSTALL_BINDIR TARQEN_INSTALL_LIBDIR)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/tarqenConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tarqenConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/tarqenConfigVersion.cmake"
    "${CMAKE_SOURCE_DIR}/cmake/TarqenAddLauncher.cmake"
  DESTINATION "${TARQEN_INSTALL_CMAKEDIR}" COMPONENT tarqen)
# A toolchain file without CMAKE_FIND_ROOT_PATH looks in the host's
# prefixes instead: a forwarder there finds the same package.
file(RELATIVE_PATH forwarded "/${TARQEN_INSTALL_HOST_CMAKEDIR}" "/${TARQEN_INSTALL_CMAKEDIR}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/forwarder/tarqenConfig.cmake"
  "# tarqen's CMake package lies in the mingw-w64 sysroot.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/${forwarded}/tarqenConfig.cmake\")\n")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/forwarder/tarqenConfigVersion.cmake"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/${forwarded}/tarqenConfigVersion.cmake\")\n")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/forwarder/tarqenConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/forwarder/tarqenConfigVersion.cmake"
  DESTINATION "${TARQEN_INSTALL_HOST_CMAKEDIR}" COMPONENT tarqen)
