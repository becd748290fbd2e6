# tarqen_add_launcher(), which writes one launcher executable around a file
# of attached data with the packer, tarqen_add_attached_data(), which writes
# that file from an application folder, both through the packer: the one
# home of both. This repository's Windows tree includes this file
# (cmake/TarqenLauncher.cmake), and the installed CMake package includes the
# same file (find_package(tarqen)). Neither compiles or links anything of
# tarqen's: the packer writes the executable from its launcher images, so a
# project needs no more than its own toolchain for its own code.
#
# Whoever includes it has already set:
#   TARQEN_PACKER                  the packer, which checks every value and
#                                  writes the image
#   TARQEN_LAUNCHER_IMAGE_DEPENDS  what an image depends on besides the
#                                  packer: the launcher images (files, or
#                                  the targets that link them)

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

# tarqen_image_flags(<out-var> <console> <entry-exe> <cache>): the flags of
# tarqen_image_values() for three truth values, as tarqen_add_launcher()
# takes them from its own flags.
function(tarqen_image_flags out console entry_exe cache)
  set(flags "")
  foreach(flag IN ITEMS console entry_exe cache)
    if(${flag})
      string(TOUPPER "${flag}" name)
      list(APPEND flags ${name})
    endif()
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# tarqen_image_values(<out-var> PRODUCT <name> VERSION <text>
#                     TARGET_SPEC <template> [FILE_VERSION <a.b.c.d>]
#                     [MANIFEST_NAME <name>] [EXECUTION_LEVEL <level>] [CONSOLE]
#                     [ENTRY_EXE] [PARALLEL_EXTRACTION <frames>] [CACHE])
# Checks the build-time values with the packer's check-image command (the
# same checks as a pack, so that this route cannot build what the packer
# refuses) and sets <out-var> to the packer's options for them. A refused
# value stops the configuration with the packer's message. An empty
# FILE_VERSION, MANIFEST_NAME or EXECUTION_LEVEL is the default; so is a
# PARALLEL_EXTRACTION of 0 or empty. Runs in script mode too.
function(tarqen_image_values out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;ENTRY_EXE;CACHE"
    "PRODUCT;VERSION;TARGET_SPEC;FILE_VERSION;MANIFEST_NAME;EXECUTION_LEVEL;PARALLEL_EXTRACTION" "")
  # Each value is one element of the list, its semicolons escaped, so that
  # an unquoted ${values} in a command gives it back as one argument.
  set(values "")
  foreach(value IN ITEMS PRODUCT VERSION TARGET_SPEC FILE_VERSION MANIFEST_NAME EXECUTION_LEVEL)
    if(NOT "${arg_${value}}" STREQUAL "" OR value MATCHES "^(PRODUCT|VERSION|TARGET_SPEC)$")
      string(TOLOWER "${value}" option)
      string(REPLACE "_" "-" option "${option}")
      string(REPLACE ";" "\\;" escaped "${arg_${value}}")
      list(APPEND values "--${option}" "${escaped}")
    endif()
  endforeach()
  foreach(flag IN ITEMS CONSOLE ENTRY_EXE CACHE)
    if(arg_${flag})
      string(TOLOWER "${flag}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND values "--${option}")
    endif()
  endforeach()
  # The option only when asked for: a default build runs the same command.
  if(NOT "${arg_PARALLEL_EXTRACTION}" STREQUAL "" AND NOT "${arg_PARALLEL_EXTRACTION}" STREQUAL "0")
    list(APPEND values "--parallel-extraction=${arg_PARALLEL_EXTRACTION}")
  endif()
  execute_process(COMMAND "${TARQEN_PACKER}" check-image ${values}
    RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    string(STRIP "${message}" message)
    message(FATAL_ERROR "${message}")
  endif()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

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
#                     [ENTRY_EXE] [PARALLEL_EXTRACTION <frames>] [CACHE]
#                     [OUTPUT <file>])
# A target <name> that writes <name>.exe in the current binary directory, or
# the OUTPUT file (its path is the target's property TARQEN_IMAGE): the packer's image
# around the file, byte for byte, with the given build-time settings and
# the resources of every packed executable (manifest, version block, the
# default icon), exactly as `tarqen pack --attached-data <file>` writes it.
# CONSOLE is the packer's --console; ENTRY_EXE makes the first file of the
# attached data, an EXE, its child, as the packer does for an EXE entry;
# PARALLEL_EXTRACTION N is --parallel-extraction=N (0, the default:
# sequential only); CACHE is --cache. Every value is checked when the
# project is configured (the packer's check-image command: the same checks
# as a pack), so that a refused value stops the configuration with the
# packer's message.
function(tarqen_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;ENTRY_EXE;CACHE"
    "ATTACHED_DATA;TARGET_SPEC;PRODUCT;VERSION;FILE_VERSION;MANIFEST_NAME;EXECUTION_LEVEL;PARALLEL_EXTRACTION;OUTPUT" "")
  tarqen_check_arguments(tarqen_add_launcher ${name} ATTACHED_DATA TARGET_SPEC PRODUCT VERSION)
  if(NOT EXISTS "${TARQEN_PACKER}")
    message(FATAL_ERROR "tarqen_add_launcher(${name}): ${TARQEN_PACKER} is missing; ./tarqen setup builds the host tree first")
  endif()
  tarqen_image_flags(flags "${arg_CONSOLE}" "${arg_ENTRY_EXE}" "${arg_CACHE}")
  tarqen_image_values(values PRODUCT "${arg_PRODUCT}" VERSION "${arg_VERSION}" TARGET_SPEC "${arg_TARGET_SPEC}"
    FILE_VERSION "${arg_FILE_VERSION}" MANIFEST_NAME "${arg_MANIFEST_NAME}" EXECUTION_LEVEL "${arg_EXECUTION_LEVEL}"
    PARALLEL_EXTRACTION "${arg_PARALLEL_EXTRACTION}" ${flags})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARQEN_PACKER}")

  set(image "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  if(DEFINED arg_OUTPUT)
    set(image "${arg_OUTPUT}")
    get_filename_component(directory "${image}" DIRECTORY)
    file(MAKE_DIRECTORY "${directory}")
  endif()
  add_custom_command(OUTPUT "${image}"
    COMMAND "${TARQEN_PACKER}" pack --quiet --attached-data "${arg_ATTACHED_DATA}" ${values} --output "${image}"
    DEPENDS "${arg_ATTACHED_DATA}" "${TARQEN_PACKER}" ${TARQEN_LAUNCHER_IMAGE_DEPENDS}
    COMMENT "Writing the launcher executable ${name}.exe" VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${image}")
  set_target_properties(${name} PROPERTIES TARQEN_IMAGE "${image}")
endfunction()
