# The compile and link settings of the launcher code and of the launcher
# images that the Windows tree links (image/): the launcher's own build only.
# A packed executable is written by the packer from those images.

# Plain procedural code without exceptions or RTTI: nothing of the C++
# runtime's unwinding machinery ends up in the image.
# __USE_MINGW_ANSI_STDIO=0: reports go through msvcrt's own formatted print.
set(TARQEN_LAUNCHER_COMPILE_OPTIONS -fno-exceptions -fno-rtti -Wall -Wextra -O2)
set(TARQEN_LAUNCHER_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN __USE_MINGW_ANSI_STDIO=0)

# Every launcher image: an 8 MiB stack (path buffers live there, and a
# directory removal's fixed array of its levels' handles), address-space randomisation with 64-bit
# entropy, NX, stripped, no timestamp, and nothing but system DLLs imported
# (-static). The linker marks
# every x86-64 image large-address aware by itself (it has no option for it).
# SHELL: keeps CMake from merging the repeated -Xlinker.
set(TARQEN_IMAGE_LINK_OPTIONS
  -static -municode -s
  "SHELL:-Xlinker --stack=8388608,4096"
  "SHELL:-Xlinker --heap=1048576,4096"
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
  -Wl,--no-insert-timestamp)
# The entry of each subsystem, version 5.2 both. The GUI image (the
# default): the wide GUI entry wWinMain, which lives in the launcher library;
# the C runtime's start-up, linked after it, is what refers to it. The
# console image (--console): the wide console entry wmain of
# tarqen_launcher_console, linked before the launcher library.
set(TARQEN_GUI_LINK_OPTIONS -mwindows -Wl,--subsystem,windows:5.2 -Wl,--undefined=wWinMain)
set(TARQEN_CONSOLE_LINK_OPTIONS -mconsole -Wl,--subsystem,console:5.2 -Wl,--undefined=wmain)

function(tarqen_launcher_code target)
  target_compile_options(${target} PRIVATE ${TARQEN_LAUNCHER_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${TARQEN_LAUNCHER_DEFINITIONS})
endfunction()

