# Dependencies of the Windows side, installed by ./tarqen setup, never vendored.

# libzstd for Windows: a mingw build in the cross sysroot when the system has
# one, else the static library that ./tarqen builds from Debian's source
# package under out/deps.
set(TARQEN_ZSTD_WINDOWS_ROOT "${CMAKE_SOURCE_DIR}/out/deps/zstd/windows" CACHE PATH
    "Install prefix of libzstd built for Windows")
find_library(TARQEN_ZSTD_WINDOWS_LIBRARY NAMES libzstd.a
    PATHS /usr/x86_64-w64-mingw32/lib "${TARQEN_ZSTD_WINDOWS_ROOT}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(TARQEN_ZSTD_WINDOWS_INCLUDE zstd.h
    PATHS /usr/x86_64-w64-mingw32/include "${TARQEN_ZSTD_WINDOWS_ROOT}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARQEN_ZSTD_WINDOWS_LIBRARY OR NOT TARQEN_ZSTD_WINDOWS_INCLUDE)
  message(FATAL_ERROR "libzstd for Windows not found; run ./tarqen setup")
endif()
add_library(zstd::windows STATIC IMPORTED)
set_target_properties(zstd::windows PROPERTIES
    IMPORTED_LOCATION "${TARQEN_ZSTD_WINDOWS_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TARQEN_ZSTD_WINDOWS_INCLUDE}")

# GoogleTest from Debian's source package; its programs are Windows programs
# that CTest runs under Wine.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# The multithreaded build of the same libzstd, for tarqen.exe only: it
# compresses with zstd's own workers, as the Linux packer does, since a
# stream made with workers differs from one made without. ./tarqen setup
# builds it beside the other.
set(TARQEN_ZSTD_WINDOWS_MULTITHREAD_ROOT "${CMAKE_SOURCE_DIR}/out/deps/zstd/windows-multithread" CACHE PATH
    "Install prefix of the multithreaded libzstd built for Windows")
find_library(TARQEN_ZSTD_WINDOWS_MULTITHREAD_LIBRARY NAMES libzstd.a
    PATHS "${TARQEN_ZSTD_WINDOWS_MULTITHREAD_ROOT}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARQEN_ZSTD_WINDOWS_MULTITHREAD_LIBRARY)
  message(FATAL_ERROR "multithreaded libzstd for Windows not found; run ./tarqen setup")
endif()
add_library(zstd::windows_multithread STATIC IMPORTED)
set_target_properties(zstd::windows_multithread PROPERTIES
    IMPORTED_LOCATION "${TARQEN_ZSTD_WINDOWS_MULTITHREAD_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TARQEN_ZSTD_WINDOWS_MULTITHREAD_ROOT}/include")
