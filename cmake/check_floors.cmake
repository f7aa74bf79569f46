# Run as `cmake -DQUARL_SOURCE_DIR=<root> -P check_floors.cmake` (ctest's
# "floors"): fails, naming each file and line, when a file of src/ includes
# a folder its floor may not use (cmake/floors.cmake), when a folder of src/
# has no floor, or when a file lies loose in src/. The build already refuses
# such an include in a source it compiles; this holds every header too.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/floors.cmake)

# What each folder may reach: what it lists and, through them, what they may.
foreach(name ${QUARL_FLOOR_NAMES})
  set(reach ${name})
  foreach(used ${QUARL_FLOOR_USES_${name}})
    list(APPEND reach ${QUARL_FLOOR_REACH_${used}})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(QUARL_FLOOR_REACH_${name} ${reach})
endforeach()

set(faults "")
file(GLOB tops RELATIVE ${QUARL_SOURCE_DIR}/src ${QUARL_SOURCE_DIR}/src/*)
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${QUARL_SOURCE_DIR}/src/${top})
    string(APPEND faults "\n  src/${top}: a file loose in src/")
  elseif(NOT top IN_LIST QUARL_FLOOR_NAMES)
    string(APPEND faults "\n  src/${top}: a folder with no floor in cmake/floors.cmake")
  endif()
endforeach()

foreach(name ${QUARL_FLOOR_NAMES})
  file(GLOB_RECURSE files RELATIVE ${QUARL_SOURCE_DIR}
       ${QUARL_SOURCE_DIR}/src/${name}/*.h ${QUARL_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(path ${files})
    file(STRINGS ${QUARL_SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX MATCH "\"([a-z_]+)/" matched "${line}")
      if(NOT matched)
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(target IN_LIST QUARL_FLOOR_NAMES AND NOT target IN_LIST QUARL_FLOOR_REACH_${name})
        string(STRIP "${line}" line)
        string(APPEND faults "\n  ${path}: ${line} (${name} may not use ${target})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "floors: an include goes where its floor may not:${faults}")
endif()
message(STATUS "floors: every include keeps to its floor")
