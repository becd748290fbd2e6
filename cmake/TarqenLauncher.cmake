# The launcher's compile settings, the link recipe of a launcher executable,
# and tarqen_add_launcher(), which links one launcher executable around a file
# of attached data. The packer (packer/) links the same way from the recipe
# file written here, so the image settings below are the only definition.

enable_language(RC)

set(TARQEN_BUILD_TEMPLATES "${CMAKE_SOURCE_DIR}/image")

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

# Every launcher library is built twice from the same sources: as it is, for
# every image, and as <name>_cache with TARQEN_EXTRACTION_CACHE and the
# CACHE_SOURCES, for the images of --cache, whose starts keep their
# extraction. An image links one set or the other, so that the code of the
# cache is in the images that use it and an image without it is what it was
# before the cache existed, byte for byte. LINK names launcher libraries
# (each variant links the same variant), SYSTEM_LINK the others.
function(tarqen_launcher_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;CACHE_SOURCES;LINK;SYSTEM_LINK")
  foreach(variant IN ITEMS "" "_cache")
    set(sources ${arg_SOURCES})
    set(links ${arg_SYSTEM_LINK})
    foreach(library IN LISTS arg_LINK)
      list(APPEND links ${library}${variant})
    endforeach()
    if(variant)
      list(APPEND sources ${arg_CACHE_SOURCES})
    endif()
    add_library(${name}${variant} STATIC ${sources})
    tarqen_launcher_code(${name}${variant})
    target_include_directories(${name}${variant} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name}${variant} PUBLIC ${links})
    if(variant)
      target_compile_definitions(${name}${variant} PUBLIC TARQEN_EXTRACTION_CACHE=1)
    endif()
  endforeach()
endfunction()

# The recipe file: one "key=value" per line, one argument per value, read by
# the packer, which then needs no CMake run of its own.
# Every library that the packer may link into an image, for the commands
# that pack: a rebuilt library repacks their images.
set(TARQEN_PACKED_LIBRARIES tarqen_launcher tarqen_launcher_console tarqen_paths tarqen_contracts
  tarqen_launcher_cache tarqen_launcher_console_cache tarqen_paths_cache tarqen_contracts_cache)

function(tarqen_write_link_recipe)
  set(lines "# Link recipe of a launcher executable, written by CMake for the packer.")
  list(APPEND lines "compiler=${CMAKE_CXX_COMPILER}" "resource-compiler=${CMAKE_RC_COMPILER}"
    "templates=${TARQEN_BUILD_TEMPLATES}" "include=${TARQEN_BUILD_TEMPLATES}")
  foreach(option IN LISTS TARQEN_LAUNCHER_COMPILE_OPTIONS)
    list(APPEND lines "compile-option=${option}")
  endforeach()
  foreach(definition IN LISTS TARQEN_LAUNCHER_DEFINITIONS)
    list(APPEND lines "compile-option=-D${definition}")
  endforeach()
  foreach(kind IN ITEMS IMAGE GUI CONSOLE)
    set(key link-option)
    if(kind STREQUAL "GUI")
      set(key gui-link-option)
    elseif(kind STREQUAL "CONSOLE")
      set(key console-link-option)
    endif()
    foreach(option IN LISTS TARQEN_${kind}_LINK_OPTIONS)
      if(option MATCHES "^SHELL:(.*)$")
        separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_1}")
        foreach(word IN LISTS words)
          list(APPEND lines "${key}=${word}")
        endforeach()
      else()
        list(APPEND lines "${key}=${option}")
      endif()
    endforeach()
  endforeach()
  # The libraries in link order, as tarqen::launcher brings them, and as
  # tarqen::launcher_cache brings them for an image of --cache.
  foreach(variant IN ITEMS "" "_cache")
    set(key library)
    if(variant)
      set(key cache-library)
    endif()
    list(APPEND lines "${key}=$<TARGET_FILE:tarqen_launcher${variant}>" "${key}=$<TARGET_FILE:tarqen_paths${variant}>"
      "${key}=$<TARGET_FILE:tarqen_contracts${variant}>"
      "${key}=${TARQEN_ZSTD_WINDOWS_LIBRARY}" "${key}=-lshell32"
      "console-${key}=$<TARGET_FILE:tarqen_launcher_console${variant}>")
  endforeach()
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/launcher_link_recipe.txt" CONTENT "${content}\n")
endfunction()
tarqen_write_link_recipe()

# The settings are checked and the sources generated by the packer of the
# host tree, exactly as for a pack.
set(TARQEN_PACKER "${TARQEN_HOST_BINARY_DIR}/packer/tarqen-pack")
include("${CMAKE_CURRENT_LIST_DIR}/TarqenImageSources.cmake")

# The default icon's seven images and their group record, made by the host
# tree's icon tool (./tarqen setup builds the host tree first).
set(TARQEN_DEFAULT_ICON_DIR "${TARQEN_HOST_BINARY_DIR}/packer/default_icon" CACHE PATH
    "The default icon's images, made by the host tree")

# tarqen_add_launcher(<name> ATTACHED_DATA <file> TARGET_SPEC <template>
#                     PRODUCT <name> VERSION <text> [FILE_VERSION <a.b.c.d>]
#                     [MANIFEST_NAME <name>] [EXECUTION_LEVEL <level>] [CONSOLE]
#                     [ENTRY_EXE] [PARALLEL_EXTRACTION <frames>] [CACHE])
# A launcher executable whose attachedData array is the file, byte for byte,
# in the image's .rdata (through the assembler's .incbin: a 100 MB file links
# in seconds), with the given build-time settings and the resources of every
# packed executable: manifest, version block, the default icon. CONSOLE
# links it for the console subsystem, as the packer's --console does;
# ENTRY_EXE makes the first file of the attached data, an EXE, its child,
# as the packer does for an EXE entry. PARALLEL_EXTRACTION N builds the
# launcher that decodes a stream of several frames on up to N workers, as
# --parallel-extraction=N does (0, the default: sequential only). CACHE
# builds the launcher whose starts keep their extraction, as --cache does.
function(tarqen_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;ENTRY_EXE;CACHE"
    "ATTACHED_DATA;TARGET_SPEC;PRODUCT;VERSION;FILE_VERSION;MANIFEST_NAME;EXECUTION_LEVEL;PARALLEL_EXTRACTION" "")
  foreach(required ATTACHED_DATA TARGET_SPEC PRODUCT VERSION)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "tarqen_add_launcher(${name}): ${required} is required")
    endif()
  endforeach()
  if(NOT EXISTS "${TARQEN_PACKER}")
    message(FATAL_ERROR "tarqen_add_launcher(${name}): ${TARQEN_PACKER} is missing; ./tarqen setup builds the host tree first")
  endif()
  # A new packer or template may generate other sources: configure again then.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARQEN_PACKER}"
    "${TARQEN_BUILD_TEMPLATES}/build_settings.cpp.in" "${TARQEN_BUILD_TEMPLATES}/attached_data.S.in"
    "${TARQEN_BUILD_TEMPLATES}/manifest.xml.in" "${TARQEN_BUILD_TEMPLATES}/resources.rc.in")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}.generated")
  set(console "")
  if(arg_CONSOLE)
    set(console CONSOLE)
  endif()
  if(arg_ENTRY_EXE)
    list(APPEND console ENTRY_EXE)
  endif()
  if(arg_CACHE)
    list(APPEND console CACHE)
  endif()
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

  set_source_files_properties("${generated}/attached_data.S" PROPERTIES OBJECT_DEPENDS "${arg_ATTACHED_DATA}")
  set(sources "${generated}/build_settings.cpp" "${generated}/attached_data.S" "${generated}/resources.rc")
  set(variant "")
  if(arg_CACHE)
    set(variant _cache)
  endif()
  if(arg_CONSOLE)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE tarqen::launcher_console${variant})
    target_link_options(${name} PRIVATE ${TARQEN_IMAGE_LINK_OPTIONS} ${TARQEN_CONSOLE_LINK_OPTIONS})
  else()
    add_executable(${name} WIN32 ${sources})
    target_link_libraries(${name} PRIVATE tarqen::launcher${variant})
    target_link_options(${name} PRIVATE ${TARQEN_IMAGE_LINK_OPTIONS} ${TARQEN_GUI_LINK_OPTIONS})
  endif()
  tarqen_launcher_code(${name})
endfunction()
