# tarqen_image_sources(<output-dir> PRODUCT <name> VERSION <text>
#                      TARGET_SPEC <template> [FILE_VERSION <a.b.c.d>]
#                      [MANIFEST_NAME <name>] [EXECUTION_LEVEL <level>] [CONSOLE]
#                      [ENTRY_EXE] [PARALLEL_EXTRACTION <frames>] [CACHE]
#                      ICON_DIR <dir> [ATTACHED_DATA <file>])
# Checks the build-time values and writes the generated sources of one image
# (build_settings.inc, manifest.xml, resources.rc and, with ATTACHED_DATA,
# attached_data.S) by running the packer's image-sources command: the same
# checks and the same escaping as a pack, so that this route cannot build
# what the packer refuses. A refused value stops the configuration with the
# packer's message. An empty FILE_VERSION, MANIFEST_NAME or EXECUTION_LEVEL
# is the default, as for the packer. CONSOLE is the packer's --console;
# ENTRY_EXE builds a launcher that starts its first file, an EXE, as its
# child (what the packer builds for an EXE entry); PARALLEL_EXTRACTION N its
# --parallel-extraction=N (0 or empty, the default: without it); CACHE its
# --cache.
# TARQEN_PACKER names the packer, TARQEN_BUILD_TEMPLATES the templates.
# tarqen_image_flags(<out-var> <console> <entry-exe> <cache>): the flags of
# tarqen_image_sources() for three truth values (CONSOLE, ENTRY_EXE, CACHE),
# as tarqen_add_launcher() takes them from its own flags.
function(tarqen_image_flags out console entry_exe cache)
  set(flags "")
  if(console)
    list(APPEND flags CONSOLE)
  endif()
  if(entry_exe)
    list(APPEND flags ENTRY_EXE)
  endif()
  if(cache)
    list(APPEND flags CACHE)
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

function(tarqen_image_sources output_dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;ENTRY_EXE;CACHE"
    "PRODUCT;VERSION;TARGET_SPEC;FILE_VERSION;MANIFEST_NAME;EXECUTION_LEVEL;PARALLEL_EXTRACTION;ICON_DIR;ATTACHED_DATA"
    "")
  file(MAKE_DIRECTORY "${output_dir}")
  set(flags "")
  if(arg_CONSOLE)
    list(APPEND flags --console)
  endif()
  # The option only when asked for: a default build runs the same command.
  if(NOT "${arg_PARALLEL_EXTRACTION}" STREQUAL "" AND NOT "${arg_PARALLEL_EXTRACTION}" STREQUAL "0")
    list(APPEND flags "--parallel-extraction=${arg_PARALLEL_EXTRACTION}")
  endif()
  if(arg_ENTRY_EXE)
    list(APPEND flags --entry-exe)
  endif()
  if(arg_CACHE)
    list(APPEND flags --cache)
  endif()
  # Every value is one quoted argument: a list would split it at a semicolon.
  execute_process(COMMAND "${TARQEN_PACKER}" image-sources --templates "${TARQEN_BUILD_TEMPLATES}"
      --icon-dir "${arg_ICON_DIR}" --output-dir "${output_dir}" --product "${arg_PRODUCT}"
      --version "${arg_VERSION}" --target-spec "${arg_TARGET_SPEC}" --file-version "${arg_FILE_VERSION}"
      --manifest-name "${arg_MANIFEST_NAME}" --execution-level "${arg_EXECUTION_LEVEL}" ${flags}
      --attached-data "${arg_ATTACHED_DATA}"
    RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    string(STRIP "${message}" message)
    message(FATAL_ERROR "${message}")
  endif()
endfunction()
