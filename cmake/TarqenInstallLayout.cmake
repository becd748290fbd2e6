# Where the package puts tarqen's files, relative to the install prefix
# (/usr). Both trees install into it (package/), and the installed packer
# and CMake package find each other's files through these relative places,
# so the layout has this one home.
set(TARQEN_INSTALL_BINDIR bin)
# The Windows launcher images that the installed packer writes from.
set(TARQEN_INSTALL_LIBDIR lib/tarqen)
# The CMake package, in the cross sysroot that a mingw-w64 toolchain file's
# CMAKE_FIND_ROOT_PATH names, where find_package() looks for it. Under
# share/, not lib/: Wine's package watches the sysroot's lib/ with a dpkg
# trigger that rewrites Wine's own zlib1.dll in place, and a Wine program
# that starts meanwhile fails to load it (0xC0000135).
set(TARQEN_INSTALL_CMAKEDIR x86_64-w64-mingw32/share/cmake/tarqen)
# ... and a forwarder where a toolchain file without it looks.
set(TARQEN_INSTALL_HOST_CMAKEDIR lib/cmake/tarqen)
set(TARQEN_INSTALL_DOCDIR share/doc/tarqen)
# The zip of tarqen.exe and the launcher images that the Windows tree makes
# (package/windows_zip.cmake) and the package test checks: set here, where
# both find it on the first configuration already.
set(TARQEN_WINDOWS_ZIP_NAME "tarqen_${PROJECT_VERSION}_windows_x86-64")
set(TARQEN_WINDOWS_ZIP "${CMAKE_BINARY_DIR}/package/${TARQEN_WINDOWS_ZIP_NAME}.zip")
