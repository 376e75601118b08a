# libsystemd, taken when it is there: the programs build without it.
#
#   CRATE_SYSTEMD        AUTO (the default): use libsystemd when found;
#                        ON: it must be found; OFF: never use it.
#   CRATE_HAVE_LIBSYSTEMD  TRUE when the build uses it (the units are made
#                        with Type=notify only then).
#   crate_use_libsystemd(TARGET)
#                        links TARGET with libsystemd and defines
#                        CRATE_HAVE_LIBSYSTEMD=1 in its sources, when the build
#                        uses it; does nothing otherwise. The sources keep
#                        their calls into libsystemd behind that definition.
#
# Found through pkg-config (libsystemd.pc, Debian's libsystemd-dev), else by
# its header and library.
set(CRATE_SYSTEMD AUTO CACHE STRING "Use libsystemd (service readiness, socket activation): AUTO, ON or OFF")
set_property(CACHE CRATE_SYSTEMD PROPERTY STRINGS AUTO ON OFF)

set(CRATE_HAVE_LIBSYSTEMD FALSE)
if(NOT CRATE_SYSTEMD STREQUAL "OFF")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(CRATE_LIBSYSTEMD QUIET IMPORTED_TARGET libsystemd)
  endif()
  if(TARGET PkgConfig::CRATE_LIBSYSTEMD)
    add_library(crate_libsystemd INTERFACE)
    target_link_libraries(crate_libsystemd INTERFACE PkgConfig::CRATE_LIBSYSTEMD)
    set(CRATE_HAVE_LIBSYSTEMD TRUE)
  else()
    find_path(CRATE_LIBSYSTEMD_INCLUDE_DIR systemd/sd-daemon.h)
    find_library(CRATE_LIBSYSTEMD_LIBRARY systemd)
    if(CRATE_LIBSYSTEMD_INCLUDE_DIR AND CRATE_LIBSYSTEMD_LIBRARY)
      add_library(crate_libsystemd INTERFACE)
      target_include_directories(crate_libsystemd INTERFACE ${CRATE_LIBSYSTEMD_INCLUDE_DIR})
      target_link_libraries(crate_libsystemd INTERFACE ${CRATE_LIBSYSTEMD_LIBRARY})
      set(CRATE_HAVE_LIBSYSTEMD TRUE)
    endif()
  endif()
  if(CRATE_SYSTEMD STREQUAL "ON" AND NOT CRATE_HAVE_LIBSYSTEMD)
    message(FATAL_ERROR "CRATE_SYSTEMD=ON, but libsystemd was not found (Debian: apt-get install libsystemd-dev)")
  endif()
endif()
if(CRATE_HAVE_LIBSYSTEMD)
  message(STATUS "libsystemd: used")
else()
  message(STATUS "libsystemd: not used (CRATE_SYSTEMD=${CRATE_SYSTEMD})")
endif()

function(crate_use_libsystemd target)
  if(CRATE_HAVE_LIBSYSTEMD)
    target_link_libraries(${target} PRIVATE crate_libsystemd)
    target_compile_definitions(${target} PRIVATE CRATE_HAVE_LIBSYSTEMD=1)
  endif()
endfunction()
