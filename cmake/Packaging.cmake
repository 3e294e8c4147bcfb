# The Debian package: `make package` (cpack in the build tree) builds
# cvelmar_<version>_<arch>.deb from the install rules of each folder, with
# the dependencies dpkg-shlibdeps finds in the programs.

set(ORV_PACKAGE_CONTACT "Orvanel NFC Reader developers <nfc-reader@example.org>")

# The version lives in project(), in the changelog's newest entry and in the
# metainfo's newest release. When they disagree the build goes on (with a
# warning) but cpack refuses to make the package.
set(orv_version_problems)
string(REPLACE "." "\\." orv_version_re "${PROJECT_VERSION}")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog orv_changelog_head LIMIT_COUNT 1)
if(NOT orv_changelog_head MATCHES "^cvelmar \\(${orv_version_re}\\) ")
  list(APPEND orv_version_problems
       "cmake/debian/changelog needs an entry for version ${PROJECT_VERSION} on top")
endif()
file(READ ${PROJECT_SOURCE_DIR}/res/org.example.cvelmar.metainfo.xml orv_metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" orv_release "${orv_metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  list(APPEND orv_version_problems
       "res/org.example.cvelmar.metainfo.xml needs a <release> for version ${PROJECT_VERSION} on top")
endif()
if(orv_version_problems)
  list(JOIN orv_version_problems "; " orv_version_problems)
  message(WARNING "No package can be made: ${orv_version_problems}")
endif()
set(ORV_VERSION_PROBLEMS "${orv_version_problems}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/PackageCheck.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/PackageCheck.cmake)

# The script runner is packaged when this tree builds it.
if(TARGET cvelmar-run)
  install(TARGETS cvelmar-run RUNTIME DESTINATION bin)
endif()
# Compresses SOURCE into the current binary folder as NAME.gz, as Debian wants
# manual pages and documentation: gzip -9 without name and time, so the same
# file gives the same package. The compressed file's path goes to OUT.
function(orv_gzip source name out)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}" VERBATIM)
  set(${out} ${copy}.gz PARENT_SCOPE)
endfunction()

add_subdirectory(docs/man)

# The README goes along: the console's advice for a refused port points to
# its troubleshooting section.
orv_gzip(${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog orv_changelog_gz)
orv_gzip(${PROJECT_SOURCE_DIR}/README.md README.md orv_readme_gz)
add_custom_target(orv-docs ALL DEPENDS ${orv_changelog_gz} ${orv_readme_gz})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${orv_changelog_gz} ${orv_readme_gz}
        DESTINATION share/doc/cvelmar)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cvelmar)
# All four parts: CPack would otherwise make it MAJOR.MINOR.PATCH.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvanel NFC Reader developers")
set(CPACK_PACKAGE_CONTACT ${ORV_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console for the Orvanel NFC reader demonstration board")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop tool for engineers who evaluate the Orvanel NFC reader
demonstration board on a serial port (115200 baud, 8N1). It sends the
board's text command interpreter short command lines, shows every reply
line in a console, and offers one page per card technology: ISO14443A,
ISO14443B, ISO15693, MIFARE Classic (Crypto_M) and the reader chip's own
registers (Advanced).

The simulated board reader-sim serves the same commands on a
pseudo-terminal, for trying the tool without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORV_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's layout is drawn for Calibri; Carlito has its metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-crosextra-carlito)
include(CPack)
