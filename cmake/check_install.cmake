# Installs the build into a scratch prefix and checks the layout: the
# programs in bin/, what a new store takes and the unit in share/crate/, the
# manual pages in share/man/man1/.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
  bin/crate3-com1 bin/crate3-com2 bin/crate1 bin/m100 bin/crate-store
  share/crate/IBMPC.D share/crate/CTRL.MDM share/crate/crate3-com1.service
  share/man/man1/crate3-com1.1 share/man/man1/crate3-com2.1 share/man/man1/crate1.1 share/man/man1/m100.1
  share/man/man1/crate-store.1)
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(EXISTS ${PREFIX}/bin/IBMPC.D)
  message(FATAL_ERROR "IBMPC.D is installed in bin/")
endif()
file(REMOVE_RECURSE ${PREFIX})
