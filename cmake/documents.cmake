# The manual pages of man/ (NAME.SECTION), installed in MANDIR/manSECTION,
# each compressed with gzip -9n (no name, no time stamp: the same bytes from
# every build) when gzip is there, as they are otherwise. Also the documents
# of share/doc/crate: the copyright and the changelog (compressed likewise).
# Made by the target crate_documents (part of `all`).
#
# Needs GNUInstallDirs first, and the package's version and maintainer
# (CPACK_PACKAGE_VERSION, CPACK_DEBIAN_PACKAGE_MAINTAINER) for the changelog.
find_program(CRATE_GZIP gzip)

set(crate_documents "")
# Installs source (a file of the build or of the tree) into destination,
# compressed when gzip is there.
function(crate_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  if(CRATE_GZIP)
    set(compressed ${CMAKE_BINARY_DIR}/compressed/${destination}/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed/${destination}
                       COMMAND ${CRATE_GZIP} -9n -c ${source} > ${compressed}
                       DEPENDS ${source}
                       COMMENT "Compressing ${name}")
    install(FILES ${compressed} DESTINATION ${destination})
    set(crate_documents ${crate_documents} ${compressed} PARENT_SCOPE)
  else()
    install(FILES ${source} DESTINATION ${destination})
  endif()
endfunction()

# A page that is a symbolic link in man/ (crate3-com2.1 to crate3-com1.1) is
# another name of its target: installed as a link to the target's file, so
# that it renders from the source tree (man -l) and installed alike.
function(crate_install_link source destination)
  get_filename_component(name ${source} NAME)
  file(READ_SYMLINK ${source} target)
  if(CRATE_GZIP)
    set(name ${name}.gz)
    set(target ${target}.gz)
  endif()
  set(link ${CMAKE_BINARY_DIR}/links/${destination}/${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links/${destination})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${destination})
endfunction()

file(GLOB CRATE_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-9])
foreach(page ${CRATE_MAN_PAGES})
  string(REGEX MATCH "[1-9]$" section ${page})
  if(IS_SYMLINK ${page})
    crate_install_link(${page} ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    crate_install_compressed(${page} ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()

# The changelog's date is the time of configuring, or SOURCE_DATE_EPOCH.
string(TIMESTAMP CRATE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CRATE_CHANGELOG_FILE ${CMAKE_BINARY_DIR}/doc/changelog)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog.in ${CRATE_CHANGELOG_FILE} @ONLY)

set(CRATE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/crate)
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright DESTINATION ${CRATE_DOC_DIR})
crate_install_compressed(${CRATE_CHANGELOG_FILE} ${CRATE_DOC_DIR})

add_custom_target(crate_documents ALL DEPENDS ${crate_documents})
