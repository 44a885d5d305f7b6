# The license travels with every install, and CPack makes a Debian package of
# whatever is installed: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/packages does so and tries the package).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/mathparser)
# Debian looks for a package's license in its doc folder, as "copyright".
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mathparser
        RENAME copyright)

# A project that builds this one inside its own packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME mathparser)
set(CPACK_PACKAGE_VENDOR "The mathparser authors")
set(CPACK_PACKAGE_CONTACT "The mathparser authors <mathparser@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
Parses a formula text such as A*X^2+B once and evaluates it in double
precision as often as asked. This package holds the command-line tool
mathparser with its manual page, the C++ library with its headers, CMake
package and pkg-config file, and the C interface libmathparser_c.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Installed at DESTDIR/prefix, so that the pkg-config files name the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
# The C library's and the tool's run-time dependencies, as dpkg-shlibdeps finds them.
find_program(MATHPARSER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MATHPARSER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
