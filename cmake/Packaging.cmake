# Installation and packages. On Linux `cmake --install` puts the program and
# its manual page in the usual places and CPack makes a .deb and a .tar.gz; a
# Windows build makes one zip: the executable, the README as Windows text and
# the licence when there is one. Package names carry PROJECT_VERSION.
include(GNUInstallDirs)
# Packages are made from what is built; installing builds nothing more (the
# tests in particular).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUORVIX_LICENSE "")
foreach(name LICENSE LICENSE.txt COPYING)
  if(EXISTS "${PROJECT_SOURCE_DIR}/${name}")
    set(QUORVIX_LICENSE "${PROJECT_SOURCE_DIR}/${name}")
    break()
  endif()
endforeach()

if(WIN32)
  install(TARGETS quorvix RUNTIME DESTINATION .)
  file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE "${CMAKE_BINARY_DIR}/README.txt" "${readme}")
  install(FILES "${CMAKE_BINARY_DIR}/README.txt" DESTINATION .)
  if(QUORVIX_LICENSE)
    install(FILES "${QUORVIX_LICENSE}" DESTINATION . RENAME LICENSE.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  install(TARGETS quorvix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file("${PROJECT_SOURCE_DIR}/doc/quorvix.1" "${CMAKE_BINARY_DIR}/quorvix.1" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/quorvix.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(QUORVIX_LICENSE)
    install(FILES "${QUORVIX_LICENSE}" DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  endif()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()

set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VENDOR "Brintova")
set(CPACK_PACKAGE_CONTACT "quorvix developers <quorvix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts a section file of Base64 tables into a framed text report")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
include(CPack)
