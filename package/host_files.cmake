# The host side of the package: the installed packer as /usr/bin/tarqen
# and the package's documents (copyright, changelog, manual page, lintian overrides).
install(TARGETS tarqen_installed RUNTIME DESTINATION "${TARQEN_INSTALL_BINDIR}" COMPONENT tarqen)

# The changelog and the manual page, compressed as Debian wants them:
# gzip -9 without a name or time stamp, so that every build is the same.
set(TARQEN_PACKAGE_MAINTAINER "tarqen developers <tarqen@example.org>")
configure_file(changelog.in "${CMAKE_CURRENT_BINARY_DIR}/changelog" @ONLY)
# The manual page is made from the packer's own help (help2man), so that it
# lists every option the packer has; its date is the changelog's.
find_program(TARQEN_HELP2MAN help2man)
if(NOT TARQEN_HELP2MAN)
  message(FATAL_ERROR "help2man not found; run ./tarqen setup (it installs help2man)")
endif()
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/tarqen.1"
  COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/manual_page.sh" "$<TARGET_FILE:tarqen_pack>"
    "${CMAKE_CURRENT_SOURCE_DIR}/tarqen.1.h2m" "${CMAKE_CURRENT_BINARY_DIR}/changelog"
    "${CMAKE_CURRENT_BINARY_DIR}/tarqen.1"
  DEPENDS tarqen_pack manual_page.sh tarqen.1.h2m "${CMAKE_CURRENT_BINARY_DIR}/changelog" VERBATIM)
foreach(document changelog tarqen.1)
  add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${document}.gz"
    COMMAND sh -c "gzip -9n -c '${document}' > '${document}.gz'"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${document}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" VERBATIM)
endforeach()
add_custom_target(tarqen_package_documents ALL
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" "${CMAKE_CURRENT_BINARY_DIR}/tarqen.1.gz")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" DESTINATION "${TARQEN_INSTALL_DOCDIR}" COMPONENT tarqen)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/tarqen.1.gz" DESTINATION share/man/man1 COMPONENT tarqen)

# The copyright: tarqen's own, and Debian's record of libzstd, whose Windows
# build the launcher images carry (built from the same source package as the
# host's libzstd1); where the system keeps no documents, the licence file
# of that source.
set(zstd_copyright /usr/share/doc/libzstd1/copyright)
if(NOT EXISTS "${zstd_copyright}")
  set(zstd_copyright "${CMAKE_SOURCE_DIR}/out/deps/zstd/src/LICENSE")
endif()
if(NOT EXISTS "${zstd_copyright}")
  message(FATAL_ERROR "neither Debian's copyright of libzstd1 nor ${zstd_copyright} is there; run ./tarqen setup")
endif()
file(READ copyright.in copyright)
file(READ "${zstd_copyright}" zstd)
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/copyright" "${copyright}\n${zstd}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/copyright" DESTINATION "${TARQEN_INSTALL_DOCDIR}" COMPONENT tarqen)

# What lintian cannot know about files for another system.
install(FILES lintian_overrides DESTINATION share/lintian/overrides RENAME tarqen COMPONENT tarqen)
