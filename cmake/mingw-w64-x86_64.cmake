# Cross toolchain for the Windows side: mingw-w64 with the posix thread model,
# whose libstdc++ has std::mutex (GoogleTest needs it). Linked statically, a
# program that starts no thread still imports only the system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARQEN_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARQEN_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARQEN_CROSS_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${TARQEN_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${TARQEN_CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARQEN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs of the build (tests, tools) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-exec)
