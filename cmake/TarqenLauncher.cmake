# The launcher's compile settings, and tarqen_add_launcher(), which links one
# launcher executable around a file of attached data.

set(TARQEN_BUILD_TEMPLATES "${CMAKE_SOURCE_DIR}/build")

# Plain procedural code without exceptions or RTTI: nothing of the C++
# runtime's unwinding machinery ends up in the image.
function(tarqen_launcher_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -Wall -Wextra -O2)
  # __USE_MINGW_ANSI_STDIO=0: reports go through msvcrt's own formatted print.
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN __USE_MINGW_ANSI_STDIO=0)
endfunction()

# Escapes text for a wide string literal in a generated source file.
function(tarqen_wide_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# tarqen_add_launcher(<name> ATTACHED_DATA <file> TARGET_SPEC <template>
#                     PRODUCT <name> VERSION <text>)
# A launcher executable whose attachedData array is the file, byte for byte,
# in the image's .rdata (through the assembler's .incbin: a 100 MB file links
# in seconds), with the given build-time settings.
function(tarqen_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ATTACHED_DATA;TARGET_SPEC;PRODUCT;VERSION" "")
  foreach(required ATTACHED_DATA TARGET_SPEC PRODUCT VERSION)
    if(NOT DEFINED arg_${required})
      message(FATAL_ERROR "tarqen_add_launcher(${name}): ${required} is required")
    endif()
  endforeach()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}.generated")
  tarqen_wide_literal(TARQEN_TARGET_SPEC_LITERAL "${arg_TARGET_SPEC}")
  tarqen_wide_literal(TARQEN_PRODUCT_LITERAL "${arg_PRODUCT}")
  tarqen_wide_literal(TARQEN_VERSION_LITERAL "${arg_VERSION}")
  set(TARQEN_ATTACHED_DATA_FILE "${arg_ATTACHED_DATA}")
  configure_file("${TARQEN_BUILD_TEMPLATES}/build_settings.cpp.in" "${generated}/build_settings.cpp" @ONLY)
  configure_file("${TARQEN_BUILD_TEMPLATES}/attached_data.S.in" "${generated}/attached_data.S" @ONLY)
  set_source_files_properties("${generated}/attached_data.S" PROPERTIES OBJECT_DEPENDS "${arg_ATTACHED_DATA}")
  add_executable(${name} WIN32 "${generated}/build_settings.cpp" "${generated}/attached_data.S")
  tarqen_launcher_code(${name})
  target_link_libraries(${name} PRIVATE tarqen::launcher)
  # The image: wide GUI entry (wWinMain), no console, nothing but system DLLs
  # imported. wWinMain lives in the launcher library; the C runtime's
  # start-up, linked after it, is what refers to it.
  target_link_options(${name} PRIVATE -static -municode -mwindows -s -Wl,--no-insert-timestamp
    -Wl,--undefined=wWinMain)
endfunction()
