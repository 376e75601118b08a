# `make package`: a Debian package made by CPack's DEB generator from the
# install rules, for the prefix /usr: the programs in /usr/bin, the manual
# pages, the samples in /usr/share/crate, the units in
# /usr/lib/systemd/system, the sysusers.d entry of the user crate, the
# copyright and the changelog. Depends is worked out by dpkg-shlibdeps from
# the shared libraries that the programs link; the maintainer scripts make
# the user crate and tell systemd of the units.
#
#   cpack --config CPackConfig.cmake     (in the build directory)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the CRATE developers")
set(CRATE_PACKAGE_MAINTAINER "CRATE developers <maintainers@users.noreply.c-seed-0c6cbdb8.example>" CACHE STRING
    "The Maintainer of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CRATE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_CONTACT ${CRATE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk drive of a TRS-80 Model 100 over a serial line")
# The long description under that line; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "CRATE makes a Linux computer the disk drive of a TRS-80 Model 100. The
Model 100 runs a small client of its own and sends Kermit packets over the
serial line; the server answers from its store of Model 100 files: list,
save, load, kill, size, and select or create a sub-directory.

The package holds the V3.0 servers for the first and second serial port
(crate3-com1, crate3-com2), the older V1.0 server (crate1), a command-line
Model 100 client (m100) and a tool for the store from the host
(crate-store), with a systemd service template that serves one store per
serial line as the system user crate.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# The maintainer scripts, with the permissions dpkg expects.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/postrm ${CMAKE_BINARY_DIR}/debian/postrm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/postrm)

include(${CMAKE_CURRENT_LIST_DIR}/documents.cmake)
include(CPack)
