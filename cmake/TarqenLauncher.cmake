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

# The image: wide GUI entry (wWinMain), no console, subsystem version 5.2,
# an 8 MiB stack (path buffers live there, two per level of a directory
# removal), address-space randomisation with 64-bit entropy, NX, stripped, no
# timestamp, and nothing but system DLLs imported (-static). The linker marks
# every x86-64 image large-address aware by itself (it has no option for it).
# wWinMain lives in the launcher library; the C runtime's start-up, linked
# after it, is what refers to it. SHELL: keeps CMake from merging the
# repeated -Xlinker.
set(TARQEN_IMAGE_LINK_OPTIONS
  -static -municode -mwindows -s
  -Wl,--subsystem,windows:5.2
  "SHELL:-Xlinker --stack=8388608,4096"
  "SHELL:-Xlinker --heap=1048576,4096"
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
  -Wl,--no-insert-timestamp -Wl,--undefined=wWinMain)

function(tarqen_launcher_code target)
  target_compile_options(${target} PRIVATE ${TARQEN_LAUNCHER_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${TARQEN_LAUNCHER_DEFINITIONS})
endfunction()

# The recipe file: one "key=value" per line, one argument per value, read by
# the packer, which then needs no CMake run of its own.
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
  foreach(option IN LISTS TARQEN_IMAGE_LINK_OPTIONS)
    if(option MATCHES "^SHELL:(.*)$")
      separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_1}")
      foreach(word IN LISTS words)
        list(APPEND lines "link-option=${word}")
      endforeach()
    else()
      list(APPEND lines "link-option=${option}")
    endif()
  endforeach()
  # The libraries in link order, as tarqen::launcher brings them.
  list(APPEND lines "library=$<TARGET_FILE:tarqen_launcher>" "library=$<TARGET_FILE:tarqen_paths>"
    "library=${TARQEN_ZSTD_WINDOWS_LIBRARY}" "library=-lshell32")
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/launcher_link_recipe.txt" CONTENT "${content}\n")
endfunction()
tarqen_write_link_recipe()

# Escapes text for a wide string literal in a generated source file.
function(tarqen_wide_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Escapes text for a string in a resource script: backslash escapes, "" for a quote.
function(tarqen_rc_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Escapes text for an XML attribute value.
function(tarqen_xml_literal out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The default icon's seven images and their group record, made by the host
# tree's icon tool (./tarqen setup builds the host tree first).
set(TARQEN_DEFAULT_ICON_DIR "${TARQEN_HOST_BINARY_DIR}/packer/default_icon" CACHE PATH
    "The default icon's images, made by the host tree")

# tarqen_add_launcher(<name> ATTACHED_DATA <file> TARGET_SPEC <template>
#                     PRODUCT <name> VERSION <text> [FILE_VERSION <a.b.c.d>]
#                     [MANIFEST_NAME <name>] [PARALLEL_EXTRACTION <workers>])
# A launcher executable whose attachedData array is the file, byte for byte,
# in the image's .rdata (through the assembler's .incbin: a 100 MB file links
# in seconds), with the given build-time settings and the resources of every
# packed executable: manifest, version block, the default icon.
# PARALLEL_EXTRACTION builds the launcher that decodes a stream of several
# frames on up to that many workers (0, the default: sequential only).
function(tarqen_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ATTACHED_DATA;TARGET_SPEC;PRODUCT;VERSION;FILE_VERSION;MANIFEST_NAME;PARALLEL_EXTRACTION" "")
  foreach(required ATTACHED_DATA TARGET_SPEC PRODUCT VERSION)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "tarqen_add_launcher(${name}): ${required} is required")
    endif()
  endforeach()
  if(NOT DEFINED arg_FILE_VERSION)
    set(arg_FILE_VERSION "${arg_VERSION}.0")
  endif()
  if(NOT DEFINED arg_MANIFEST_NAME)
    set(arg_MANIFEST_NAME "${arg_PRODUCT}")
  endif()
  if(NOT DEFINED arg_PARALLEL_EXTRACTION)
    set(arg_PARALLEL_EXTRACTION 0)
  endif()
  set(TARQEN_EXTRACTION_WORKERS "${arg_PARALLEL_EXTRACTION}")
  if(NOT arg_FILE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "tarqen_add_launcher(${name}): FILE_VERSION '${arg_FILE_VERSION}' is not A.B.C.D")
  endif()
  set(TARQEN_FILE_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}.generated")
  tarqen_wide_literal(TARQEN_TARGET_SPEC_LITERAL "${arg_TARGET_SPEC}")
  tarqen_wide_literal(TARQEN_PRODUCT_LITERAL "${arg_PRODUCT}")
  tarqen_wide_literal(TARQEN_VERSION_LITERAL "${arg_VERSION}")
  set(TARQEN_ATTACHED_DATA_FILE "${arg_ATTACHED_DATA}")
  configure_file("${TARQEN_BUILD_TEMPLATES}/build_settings.cpp.in" "${generated}/build_settings.cpp" @ONLY)
  configure_file("${TARQEN_BUILD_TEMPLATES}/attached_data.S.in" "${generated}/attached_data.S" @ONLY)

  # The manifest is one line: the template's final line break is dropped.
  tarqen_xml_literal(TARQEN_MANIFEST_NAME_XML "${arg_MANIFEST_NAME}")
  file(READ "${TARQEN_BUILD_TEMPLATES}/manifest.xml.in" manifest)
  string(STRIP "${manifest}" manifest)
  string(CONFIGURE "${manifest}" manifest @ONLY)
  file(CONFIGURE OUTPUT "${generated}/manifest.xml" CONTENT "${manifest}" @ONLY)
  tarqen_rc_literal(TARQEN_PRODUCT_RC "${arg_PRODUCT}")
  tarqen_rc_literal(TARQEN_FILE_VERSION_RC "${arg_FILE_VERSION}")
  set(TARQEN_ICON_DIR "${TARQEN_DEFAULT_ICON_DIR}")
  set(TARQEN_MANIFEST_FILE "${generated}/manifest.xml")
  configure_file("${TARQEN_BUILD_TEMPLATES}/resources.rc.in" "${generated}/resources.rc" @ONLY)
  set(icon_files "")
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND icon_files "${TARQEN_DEFAULT_ICON_DIR}/icon_${size}.png")
  endforeach()
  set_source_files_properties("${generated}/resources.rc" PROPERTIES
    OBJECT_DEPENDS "${generated}/manifest.xml;${TARQEN_DEFAULT_ICON_DIR}/icon_group.bin;${icon_files}")

  set_source_files_properties("${generated}/attached_data.S" PROPERTIES OBJECT_DEPENDS "${arg_ATTACHED_DATA}")
  add_executable(${name} WIN32 "${generated}/build_settings.cpp" "${generated}/attached_data.S"
    "${generated}/resources.rc")
  tarqen_launcher_code(${name})
  target_link_libraries(${name} PRIVATE tarqen::launcher)
  target_link_options(${name} PRIVATE ${TARQEN_IMAGE_LINK_OPTIONS})
endfunction()
