# Installation and packages. On Linux `cmake --install` puts the program, its
# compressed manual page and its documents in the usual places, and CPack
# makes a .deb and a .tar.gz; a Windows build makes one zip: the executable,
# the README as Windows text and the licence. Package names carry
# PROJECT_VERSION and the architecture.
#
# Packages are reproducible: every time stamp in them is that of the last
# commit (SOURCE_DATE_EPOCH, set by the CPack project file below unless the
# caller sets it), compressed files carry no name or time, so two builds of
# one commit give the same bytes.
include(GNUInstallDirs)
# Packages are made from what is built; installing builds nothing more (the
# tests in particular).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUORVIX_MAINTAINER "the quorvix authors <quorvix@example.org>" CACHE STRING
    "Maintainer of the Debian package and signer of its changelog: NAME <ADDRESS>")
set(QUORVIX_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${QUORVIX_LICENSE}" "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md")

# Compresses In into Out as Debian wants it: gzip -9, no name, no time stamp.
function(quorvix_gzip In Out)
  execute_process(COMMAND gzip -9 -n -c "${In}" OUTPUT_FILE "${Out}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${In}")
  endif()
endfunction()

# The licence in the machine-readable form of debian/copyright (DEP-5).
function(quorvix_debian_copyright Out)
  file(READ "${QUORVIX_LICENSE}" licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  # The licence's own text, after its copyright line, one space in, blank
  # lines as " .".
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${licence}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE "${Out}"
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: quorvix\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holder}\n"
       "License: Expat\n"
       " ${terms}\n")
endfunction()

# CHANGELOG.md as a Debian changelog: each "## VERSION (YYYY-MM-DD)" an
# entry, its "- " items as "  * " items, their continuation lines kept.
function(quorvix_debian_changelog Out)
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" lines)
  set(text "")
  set(trailer "")
  set(first "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
      set(version "${CMAKE_MATCH_1}")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${CMAKE_MATCH_2} 00:00:00"
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "CHANGELOG.md: not a date in '${line}'")
      endif()
      string(APPEND text "${trailer}quorvix (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${QUORVIX_MAINTAINER}  ${date}\n\n")
      if(NOT first)
        set(first "${version}")
      endif()
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$" AND trailer)
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT first STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md: the newest entry is '${first}', the project's version "
                        "${PROJECT_VERSION}; add an entry '## ${PROJECT_VERSION} (YYYY-MM-DD)'")
  endif()
  string(REGEX REPLACE "\n+$" "\n" text "${text}${trailer}")
  file(WRITE "${Out}" "${text}")
endfunction()

if(WIN32)
  install(TARGETS quorvix RUNTIME DESTINATION .)
  file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE "${CMAKE_BINARY_DIR}/README.txt" "${readme}")
  install(FILES "${CMAKE_BINARY_DIR}/README.txt" DESTINATION .)
  install(FILES "${QUORVIX_LICENSE}" DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  # Component Program goes into every package, Debian only into the .deb
  # (the licence as debian/copyright, the changelog), Archive only into the
  # tarball (the licence as LICENSE.txt at its top; never installed else).
  set(doc "${CMAKE_BINARY_DIR}/doc")
  file(MAKE_DIRECTORY "${doc}")
  configure_file("${PROJECT_SOURCE_DIR}/doc/quorvix.1" "${doc}/quorvix.1" @ONLY)
  quorvix_gzip("${doc}/quorvix.1" "${doc}/quorvix.1.gz")
  quorvix_debian_copyright("${doc}/copyright")
  quorvix_debian_changelog("${doc}/changelog")
  quorvix_gzip("${doc}/changelog" "${doc}/changelog.gz")

  install(TARGETS quorvix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Program)
  install(FILES "${doc}/quorvix.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Program)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT Program)
  install(FILES "${doc}/copyright" "${doc}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT Debian)
  install(FILES "${QUORVIX_LICENSE}" DESTINATION . RENAME LICENSE.txt COMPONENT Archive
          EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME "Linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION
      "quorvix reads a section file, a text file of named tables whose cells are
Base64 text, and writes beside it a formatted report: every table decoded
and printed as a framed table of fixed-width columns, columns of digits
right-aligned. A malformed row fails the run and leaves any earlier report
as it was.

Every run also makes sure that the program's 22 settings exist in its
settings store, a folder of REGEDIT4 text files chosen by
QUORVIX_REGISTRY_DIR (by default ~/.config/quorvix/registry).")
endif()

set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VENDOR "the quorvix authors")
set(CPACK_PACKAGE_CONTACT "${QUORVIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts a section file of Base64 tables into a framed text report")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

# Read by cpack at packing time, once per generator.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(epoch MATCHES \"^[0-9]+$\")
    set(ENV{SOURCE_DATE_EPOCH} \"\${epoch}\")
  endif()
endif()
# One package per generator, of the components it takes.
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_COMPONENTS_ALL Program Debian)
elseif(CPACK_GENERATOR STREQUAL \"TGZ\")
  set(CPACK_COMPONENTS_ALL Program Archive)
  # The tarball unpacks into one folder named as the package.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
if(CPACK_COMPONENTS_ALL)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
")
include(CPack)
