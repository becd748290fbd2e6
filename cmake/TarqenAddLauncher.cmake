# tarqen_add_launcher(), which links one launcher executable around a file
# of attached data, tarqen_add_attached_data(), which writes that file from
# an application folder, and the launcher's compile and link settings. The one
# home of both: this repository's Windows tree includes this file
# (cmake/TarqenLauncher.cmake), and the installed CMake package includes
# the same file (find_package(tarqen)).
#
# Whoever includes it has already set:
#   TARQEN_PACKER            the packer, which checks every value and
#                            generates the sources (image-sources)
#   TARQEN_BUILD_TEMPLATES   the image templates (image/)
#   TARQEN_DEFAULT_ICON_DIR  the default icon's seven images and group record
# and defined the targets tarqen::launcher and tarqen::launcher_console (one
# build serves every image: the options are data in the image).

# The attached data goes in through an assembler source, the resources
# through the resource compiler. A toolchain file that names no assembler
# gets the C++ compiler, which assembles .S files as well (and never the
# host's compiler, which CMake would look for otherwise).
if(NOT CMAKE_ASM_COMPILER)
  set(CMAKE_ASM_COMPILER "${CMAKE_CXX_COMPILER}")
endif()
enable_language(ASM)
enable_language(RC)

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

include("${CMAKE_CURRENT_LIST_DIR}/TarqenImageSources.cmake")

# Stops the configuration when <function>(<name> ...) lacks one of the
# required arguments or has one it does not know; its arguments are parsed
# into arg_* already (a macro, so that it sees them).
macro(tarqen_check_arguments function name)
  foreach(required ${ARGN})
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "${function}(${name}): ${required} is required")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}(${name}): unknown argument ${arg_UNPARSED_ARGUMENTS}")
  endif()
endmacro()

# tarqen_add_attached_data(<target> OUTPUT <file> APPDIR <folder> ENTRY <name>
#                          [LEVEL <1-22>] [PARALLEL_EXTRACTION <frames>]
#                          [DEPENDS <targets or files>...])
# A target that writes the attached data of the folder to <file>, the file
# that a pack of it links: the entry first, then every other file sorted by
# its relative name, with the folder walk's checks. DEPENDS names what makes
# the folder's files (the application's targets); a launcher of the file
# depends on <target> (add_dependencies).
function(tarqen_add_attached_data target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;APPDIR;ENTRY;LEVEL;PARALLEL_EXTRACTION" "DEPENDS")
  tarqen_check_arguments(tarqen_add_attached_data ${target} OUTPUT APPDIR ENTRY)
  set(options "")
  if(DEFINED arg_LEVEL)
    list(APPEND options --level "${arg_LEVEL}")
  endif()
  if(DEFINED arg_PARALLEL_EXTRACTION)
    list(APPEND options --parallel-extraction "${arg_PARALLEL_EXTRACTION}")
  endif()
  add_custom_command(OUTPUT "${arg_OUTPUT}"
    COMMAND "${TARQEN_PACKER}" attached-data --entry "${arg_ENTRY}" ${options} --output "${arg_OUTPUT}"
            "${arg_APPDIR}"
    DEPENDS ${arg_DEPENDS} "${TARQEN_PACKER}"
    COMMENT "Writing the attached data of ${arg_APPDIR}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${arg_OUTPUT}")
endfunction()

# tarqen_add_launcher(<name> ATTACHED_DATA <file> TARGET_SPEC <template>
#                     PRODUCT <name> VERSION <text> [FILE_VERSION <a.b.c.d>]
#                     [MANIFEST_NAME <name>] [EXECUTION_LEVEL <level>] [CONSOLE]
#                     [ENTRY_EXE] [PARALLEL_EXTRACTION <frames>] [CACHE])
# A launcher executable whose attached data is the file, byte for byte,
# in the image's .rdata (through the assembler's .incbin: a 100 MB file links
# in seconds), with the given settings in its settings record and the resources of every
# packed executable: manifest, version block, the default icon. CONSOLE
# links it for the console subsystem, as the packer's --console does;
# ENTRY_EXE makes the first file of the attached data, an EXE, its child,
# as the packer does for an EXE entry. PARALLEL_EXTRACTION N builds the
# launcher that decodes a stream of several frames on up to N workers, as
# --parallel-extraction=N does (0, the default: sequential only). CACHE
# builds the launcher whose starts keep their extraction, as --cache does.
# The flags and values below are the whole list: a new option is one more
# name here and one more argument to tarqen_image_sources().
function(tarqen_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;ENTRY_EXE;CACHE"
    "ATTACHED_DATA;TARGET_SPEC;PRODUCT;VERSION;FILE_VERSION;MANIFEST_NAME;EXECUTION_LEVEL;PARALLEL_EXTRACTION" "")
  tarqen_check_arguments(tarqen_add_launcher ${name} ATTACHED_DATA TARGET_SPEC PRODUCT VERSION)
  if(NOT EXISTS "${TARQEN_PACKER}")
    message(FATAL_ERROR "tarqen_add_launcher(${name}): ${TARQEN_PACKER} is missing; ./tarqen setup builds the host tree first")
  endif()
  # A new packer or template may generate other sources: configure again then.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARQEN_PACKER}"
    "${TARQEN_BUILD_TEMPLATES}/build_settings.inc.in" "${TARQEN_BUILD_TEMPLATES}/attached_data.S.in"
    "${TARQEN_BUILD_TEMPLATES}/manifest.xml.in" "${TARQEN_BUILD_TEMPLATES}/resources.rc.in")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}.generated")
  tarqen_image_flags(console "${arg_CONSOLE}" "${arg_ENTRY_EXE}" "${arg_CACHE}")
  tarqen_image_sources("${generated}" PRODUCT "${arg_PRODUCT}" VERSION "${arg_VERSION}"
    TARGET_SPEC "${arg_TARGET_SPEC}" FILE_VERSION "${arg_FILE_VERSION}" MANIFEST_NAME "${arg_MANIFEST_NAME}"
    EXECUTION_LEVEL "${arg_EXECUTION_LEVEL}" ${console} PARALLEL_EXTRACTION "${arg_PARALLEL_EXTRACTION}"
    ICON_DIR "${TARQEN_DEFAULT_ICON_DIR}" ATTACHED_DATA "${arg_ATTACHED_DATA}")
  set(icon_files "")
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND icon_files "${TARQEN_DEFAULT_ICON_DIR}/icon_${size}.png")
  endforeach()
  set_source_files_properties("${generated}/resources.rc" PROPERTIES
    OBJECT_DEPENDS "${generated}/manifest.xml;${TARQEN_DEFAULT_ICON_DIR}/icon_group.bin;${icon_files}")

  # The settings record's values come in through the assembler file's include.
  set_source_files_properties("${generated}/attached_data.S" PROPERTIES
    OBJECT_DEPENDS "${arg_ATTACHED_DATA};${generated}/build_settings.inc")
  set(sources "${generated}/attached_data.S" "${generated}/resources.rc")
  if(arg_CONSOLE)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE tarqen::launcher_console)
    target_link_options(${name} PRIVATE ${TARQEN_IMAGE_LINK_OPTIONS} ${TARQEN_CONSOLE_LINK_OPTIONS})
  else()
    add_executable(${name} WIN32 ${sources})
    target_link_libraries(${name} PRIVATE tarqen::launcher)
    target_link_options(${name} PRIVATE ${TARQEN_IMAGE_LINK_OPTIONS} ${TARQEN_GUI_LINK_OPTIONS})
  endif()
  # Its own sources are assembler and resources only: the C++ launcher
  # libraries decide how it links (an imported library does not say).
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  tarqen_launcher_code(${name})
endfunction()
