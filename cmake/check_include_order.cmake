# Checks that every #include "folder/file.h" of src/ goes down the order of
# the libraries: a file of a folder includes only its own folder and the
# folders below it. Run as
#   cmake -DSOURCE_DIR=<tree holding src/> -P check_include_order.cmake
# It lists every include that crosses the order and fails when there is one.
#
cmake_minimum_required(VERSION 3.20)

# The order, bottom first (each library links only the ones below it):
#   platform    the host: files, console, serial line, clock, the shared records
#   link        Kermit packets and transfers over a serial port
#   store       the store's files and directory tables
#               (link and store stand side by side: neither includes the other)
#   core        the server: the dispatcher, the request handlers, the screens
#   utility     the File Transfer Utility, and the V3.0 server with it
#   v1          the V1.0 server with its terminal driver
#
# The table: each folder and the folders it may include besides itself.
set(ALLOWED_platform "")
set(ALLOWED_link platform)
set(ALLOWED_store platform)
set(ALLOWED_core platform link store)
set(ALLOWED_utility platform link store core)
set(ALLOWED_v1 platform link store core utility)
set(FOLDERS platform link store core utility v1)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE SOURCES RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
if(NOT SOURCES)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/src")
endif()

set(CROSSINGS "")
foreach(source ${SOURCES})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(folder STREQUAL source OR NOT folder IN_LIST FOLDERS)
    list(APPEND CROSSINGS "src/${source}: in no folder of the order")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()  # a file beside it
    endif()
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(target STREQUAL folder OR target IN_LIST ALLOWED_${folder})
      continue()
    endif()
    list(APPEND CROSSINGS "src/${source}: ${folder} includes \"${included}\" (${target} is not below ${folder})")
  endforeach()
endforeach()

if(CROSSINGS)
  list(JOIN CROSSINGS "\n  " text)
  message(FATAL_ERROR "includes that cross the order of the libraries:\n  ${text}")
endif()
list(LENGTH SOURCES count)
message(STATUS "the includes of ${count} files keep the order of the libraries")
