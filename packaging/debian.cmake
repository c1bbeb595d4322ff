# The Debian package (`make deb`, or `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr): one package, quillon, holding everything `cmake --install`
# installs: the programs, their manual pages, libquillon (shared, with its soname, and
# static), the public headers, the CMake package, quillon.pc and the copyright file.
# deb_stage.cmake then compresses the manual pages, writes changelog.Debian.gz and adds the
# lintian overrides in the staged tree. Depends comes from dpkg-shlibdeps; the shlibs file lets
# other packages depend on libquillon.so.1; the ldconfig trigger (packaging/triggers) has the
# loader's cache brought up to date after the package is installed or removed.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "posts automatic messages into FidoNet message bases")
# The extended description as the control file shows it: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "\
Quillon posts a text file as a message into a Fido *.MSG directory, a type 2+
packet, or a JAM, Squish, Hudson or Ezycom base, beside the tossers and readers
that have the same base open, and ends with an exit code a script can test.
quillon-base creates, checks and lists bases, and quillon-dump shows their
messages. libquillon is the C++20 library beneath them, with its headers, a
CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(QUILLON_DEB_MAINTAINER "The Quillon developers" CACHE STRING
    "The Maintainer field of the Debian package (Name <address>)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack writes a postinst and a postrm that call ldconfig for a package with a shared library
# in /usr/lib, unless the package brings its own. The trigger does that job (once for all the
# packages of a dpkg run), so the package names a postinst and a postrm that do not exist:
# CPack then writes none and adds none.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/no-maintainer-scripts/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/no-maintainer-scripts/postrm)
set(CPACK_QUILLON_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)
set(CPACK_GENERATOR DEB)
include(CPack)
