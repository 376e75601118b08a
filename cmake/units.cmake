# The systemd units and the system user of the services.
#
# Every unit in data/ (*.service, *.socket, *.timer, *.path, each may end in
# .in) is made at configure time into the build's systemd/ directory, with
# these written in from the install prefix (configure_file, @ONLY):
#   @CRATE_INSTALL_BINDIR@   the programs' directory (/usr/bin in the package)
#   @CRATE_INSTALL_DATADIR@  the samples' directory (/usr/share/crate)
#   @CRATE_STATE_DIR@        where the services keep their stores (/var/lib/crate,
#                            systemd's StateDirectory= for crate/...)
#   @CRATE_SERVICE_TYPE@     notify when the programs tell systemd they are
#                            ready (built with libsystemd), simple otherwise
# and installed in CRATE_SYSTEMD_UNIT_DIR. data/crate.sysusers, made the same
# way, is installed as CRATE_SYSUSERS_DIR/crate.conf.
#
# Needs GNUInstallDirs and libsystemd.cmake first.
set(CRATE_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH
    "Where the systemd units go (relative: under the install prefix)")
set(CRATE_SYSUSERS_DIR "lib/sysusers.d" CACHE PATH
    "Where the sysusers.d entry of the user crate goes (relative: under the install prefix)")
set(CRATE_SYSUSERS_FILE_NAME crate.conf)

set(CRATE_INSTALL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(CRATE_INSTALL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/crate)
set(CRATE_STATE_DIR /var/lib/crate)
if(CRATE_HAVE_LIBSYSTEMD)
  set(CRATE_SERVICE_TYPE notify)
else()
  set(CRATE_SERVICE_TYPE simple)
endif()

file(GLOB CRATE_UNIT_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/data/*.service ${CMAKE_SOURCE_DIR}/data/*.service.in
     ${CMAKE_SOURCE_DIR}/data/*.socket ${CMAKE_SOURCE_DIR}/data/*.socket.in
     ${CMAKE_SOURCE_DIR}/data/*.timer ${CMAKE_SOURCE_DIR}/data/*.timer.in
     ${CMAKE_SOURCE_DIR}/data/*.path ${CMAKE_SOURCE_DIR}/data/*.path.in)
set(CRATE_UNITS "")  # the units as made, for the tests and the package checks
foreach(source ${CRATE_UNIT_SOURCES})
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  configure_file(${source} ${CMAKE_BINARY_DIR}/systemd/${name} @ONLY)
  list(APPEND CRATE_UNITS ${CMAKE_BINARY_DIR}/systemd/${name})
endforeach()
install(FILES ${CRATE_UNITS} DESTINATION ${CRATE_SYSTEMD_UNIT_DIR})

configure_file(${CMAKE_SOURCE_DIR}/data/crate.sysusers ${CMAKE_BINARY_DIR}/sysusers.d/${CRATE_SYSUSERS_FILE_NAME} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sysusers.d/${CRATE_SYSUSERS_FILE_NAME} DESTINATION ${CRATE_SYSUSERS_DIR})
