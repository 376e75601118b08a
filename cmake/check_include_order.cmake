# Checks that every include of a project folder ("folder/file.h" or
# <folder/file.h>) in src/ and tools/ goes down the order of the libraries:
# a file of a folder of src/ includes only its own folder and the folders
# below it, and a tool only the folders of src/ that it links. Run as
#   cmake -DSOURCE_DIR=<tree holding src/ and tools/> -P check_include_order.cmake
# It lists every include that crosses the order and fails when there is one.
#
cmake_minimum_required(VERSION 3.20)

# The order, bottom first (each library links only the ones below it):
#   platform    the host: files, console, serial line, clock, the shared records
#   link        Kermit packets and transfers over a serial port
#   store       the store's files and directory tables
#               (link and store stand side by side: neither includes the other)
#   core        the server: the dispatcher, the request handlers, the screens
#   utility     the File Transfer Utility
#   v1          the V1.0 server with its terminal driver and emulated PC screen
#   v3          the V3.0 server
#               (v1 and v3 stand side by side: neither includes the other)
#
# The table: each folder and the folders it may include besides itself.
set(ALLOWED_platform "")
set(ALLOWED_link platform)
set(ALLOWED_store platform)
set(ALLOWED_core platform link store)
set(ALLOWED_utility platform link store core)
set(ALLOWED_v1 platform link store core utility)
set(ALLOWED_v3 platform link store core utility)
set(FOLDERS platform link store core utility v1 v3)

# The tools, each with the folders of src/ that the libraries it links hold;
# a file directly in tools/ (the shared command table) takes none of them.
set(TOOL_ALLOWED_m100 platform link store)
set(TOOL_ALLOWED_store platform link store core utility)
set(TOOL_ALLOWED_ibmpc_d platform link store core utility v1)
set(TOOL_ALLOWED_linefault "")
set(TOOL_ALLOWED_ "")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(CROSSINGS "")

# Appends to CROSSINGS every include of a project folder in FILE (shown as
# SHOWN, its folder or tool as LABEL) that is not OWN and not in the list
# named by ALLOWED_LIST.
function(check_includes file shown own label allowed_list)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*/")
  set(found "")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(NOT target IN_LIST FOLDERS OR target STREQUAL own OR target IN_LIST ${allowed_list})
      continue()  # a system header, or one the order allows
    endif()
    list(APPEND found "${shown}: ${label} includes \"${included}\" (${target} is not below ${label})")
  endforeach()
  set(CROSSINGS ${CROSSINGS} ${found} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE SOURCES RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
if(NOT SOURCES)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/src")
endif()
foreach(source ${SOURCES})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(folder STREQUAL source OR NOT folder IN_LIST FOLDERS)
    list(APPEND CROSSINGS "src/${source}: in no folder of the order")
    continue()
  endif()
  check_includes(${SOURCE_DIR}/src/${source} "src/${source}" ${folder} ${folder} ALLOWED_${folder})
endforeach()

file(GLOB_RECURSE TOOL_SOURCES RELATIVE ${SOURCE_DIR}/tools ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp)
foreach(source ${TOOL_SOURCES})
  string(REGEX MATCH "^[^/]+" tool "${source}")
  set(label "${tool}")
  if(tool STREQUAL source)
    set(tool "")  # directly in tools/
    set(label "tools/")
  endif()
  if(NOT DEFINED TOOL_ALLOWED_${tool})
    list(APPEND CROSSINGS "tools/${source}: a tool the order does not list (add it to TOOL_ALLOWED_)")
    continue()
  endif()
  check_includes(${SOURCE_DIR}/tools/${source} "tools/${source}" "" "${label}" TOOL_ALLOWED_${tool})
endforeach()

if(CROSSINGS)
  list(JOIN CROSSINGS "\n  " text)
  message(FATAL_ERROR "includes that cross the order of the libraries:\n  ${text}")
endif()
list(LENGTH SOURCES count)
list(LENGTH TOOL_SOURCES tool_count)
message(STATUS "the includes of ${count} files of src/ and ${tool_count} of tools/ keep the order of the libraries")
