# The Debian package, made by CPack's DEB generator from the installs of
# both trees (./tarqen package). The packer writes every executable itself
# from the launcher images the package carries, so it depends on no cross
# tool: its dependencies are the shared libraries of the packer itself
# (dpkg-shlibdeps: the C and C++ runtimes, libzstd for compressing,
# libcrypto for the bill of materials' SHA-256). osslsigncode signs, with
# OpenSSL's PKCS#11 engine for keys on a token (2.9 fixes the signing
# time); Wine only runs what is packed.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarqen)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TARQEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};tarqen;tarqen;/"
  "${TARQEN_WINDOWS_BINARY_DIR};tarqen;tarqen;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-file launcher for Windows desktop applications")
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarqen packs a Windows desktop application that ships as a folder (an
application DLL or EXE and its files) into one x86-64 Windows executable,
which extracts the files at every start, runs the application and removes
them again.
.
This package holds the packer (tarqen pack, inspect and sign), the
Windows launcher images it writes executables from, and a CMake package
that gives tarqen_add_launcher() to mingw-w64 projects
(find_package(tarqen)).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "osslsigncode (>= 2.9), libengine-pkcs11-openssl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, wine64")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_SOURCE_DIR}/out/package")
include(CPack)
