# tarqen_image_sources(<output-dir> PRODUCT <name> VERSION <text>
#                      TARGET_SPEC <template> [FILE_VERSION <a.b.c.d>]
#                      [MANIFEST_NAME <name>] ICON_DIR <dir> [ATTACHED_DATA <file>])
# Checks the build-time values and writes the generated sources of one image
# (build_settings.cpp, manifest.xml, resources.rc and, with ATTACHED_DATA,
# attached_data.S) by running the packer's image-sources command: the same
# checks and the same escaping as a pack, so that this route cannot build
# what the packer refuses. A refused value stops the configuration with the
# packer's message. An empty FILE_VERSION or MANIFEST_NAME is the default,
# as for the packer. TARQEN_PACKER names the packer, TARQEN_BUILD_TEMPLATES
# the templates.
function(tarqen_image_sources output_dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRODUCT;VERSION;TARGET_SPEC;FILE_VERSION;MANIFEST_NAME;ICON_DIR;ATTACHED_DATA" "")
  file(MAKE_DIRECTORY "${output_dir}")
  # Every value is one quoted argument: a list would split it at a semicolon.
  execute_process(COMMAND "${TARQEN_PACKER}" image-sources --templates "${TARQEN_BUILD_TEMPLATES}"
      --icon-dir "${arg_ICON_DIR}" --output-dir "${output_dir}" --product "${arg_PRODUCT}"
      --version "${arg_VERSION}" --target-spec "${arg_TARGET_SPEC}" --file-version "${arg_FILE_VERSION}"
      --manifest-name "${arg_MANIFEST_NAME}" --attached-data "${arg_ATTACHED_DATA}"
    RESULT_VARIABLE status ERROR_VARIABLE message OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    string(STRIP "${message}" message)
    message(FATAL_ERROR "${message}")
  endif()
endfunction()
