# The systemd units are made from the install prefix: configures the source
# tree afresh for a scratch prefix, installs the build's programs and manual
# pages there with the units made for it, and checks that every command of
# every unit is a program of that prefix's bin/, then, where systemd-analyze
# is, that `systemd-analyze verify` finds nothing to say of any unit (with
# the prefix's manual pages for their Documentation=).
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSCRATCH=... -P check_units.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/build -DCMAKE_INSTALL_PREFIX=${prefix}
                        -DCRATE_TESTS=OFF -DCRATE_BENCH=OFF -DCRATE_FUZZ=OFF
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring for ${prefix} failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(unit_dir ${prefix}/lib/systemd/system)
file(GLOB units ${SCRATCH}/build/systemd/*)
if(NOT units)
  message(FATAL_ERROR "no unit made in ${SCRATCH}/build/systemd")
endif()
file(COPY ${units} DESTINATION ${unit_dir})

find_program(SYSTEMD_ANALYZE systemd-analyze)
foreach(unit ${units})
  get_filename_component(name ${unit} NAME)
  file(STRINGS ${unit_dir}/${name} commands REGEX "^Exec[A-Za-z]*=")
  foreach(line ${commands})
    string(REGEX REPLACE "^Exec[A-Za-z]*=[-@:+!]*([^ ]*).*" "\\1" program "${line}")
    if(NOT program MATCHES "^${prefix}/bin/[^/]+$" OR NOT EXISTS ${program})
      message(FATAL_ERROR "${name}: not a program of ${prefix}/bin: ${line}")
    endif()
  endforeach()
  if(SYSTEMD_ANALYZE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man
                            ${SYSTEMD_ANALYZE} verify ${unit_dir}/${name}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify ${name}: ${result}\n${out}")
    endif()
  endif()
endforeach()
if(NOT SYSTEMD_ANALYZE)
  message(STATUS "systemd-analyze not found: the units were not verified")
endif()
file(REMOVE_RECURSE ${SCRATCH})
