# Installs the build into a scratch prefix and checks the layout: the
# programs in bin/, what a new store takes in share/crate/, the systemd units
# and the sysusers.d entry of their user, the manual pages (compressed when
# the build had gzip), the copyright and the changelog.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
  bin/crate3-com1 bin/crate3-com2 bin/crate1 bin/m100 bin/crate-store
  share/crate/IBMPC.D share/crate/CTRL.MDM
  lib/systemd/system/crate3-com1@.service lib/sysusers.d/crate.conf
  share/doc/crate/copyright)
foreach(page crate3-com1 crate3-com2 crate1 m100 crate-store)
  list(APPEND expected share/man/man1/${page}.1)
endforeach()
list(APPEND expected share/doc/crate/changelog)
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path} AND NOT EXISTS ${PREFIX}/${path}.gz)
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/bin/IBMPC.D)
  message(FATAL_ERROR "IBMPC.D is installed in bin/")
endif()
file(GLOB_RECURSE templates ${PREFIX}/*.in)
if(templates)
  message(FATAL_ERROR "installed before being made: ${templates}")
endif()
file(REMOVE_RECURSE ${PREFIX})
