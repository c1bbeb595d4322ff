# The Debian package (`make deb`, or `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr): one package, quillon, holding everything `cmake --install`
# installs: the programs, their manual pages, libquillon (shared, with its soname, and
# static), the public headers, the CMake package, quillon.pc and the copyright file.
# Depends comes from dpkg-shlibdeps; the shlibs file lets other packages depend on
# libquillon.so.1, and the generated postinst and postrm run ldconfig.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "posts automatic messages into FidoNet message bases")
set(CPACK_PACKAGE_DESCRIPTION "\
Quillon posts a text file as a message into a Fido *.MSG directory, a type 2+ packet, or a \
JAM, Squish, Hudson or Ezycom base, beside the tossers and readers that have the same base \
open, and ends with an exit code a script can test. quillon-base creates, checks and lists \
bases. libquillon is the C++20 library beneath them, with its headers, a CMake package and \
a pkg-config file.")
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
set(CPACK_GENERATOR DEB)
include(CPack)
