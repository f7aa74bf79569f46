# Run as `cmake -DQUARL_SOURCE_DIR=<root> -P check_floors.cmake` (ctest's
# "floors"): fails, naming each file and line, when a file of src/ includes
# a folder its floor may not use (cmake/floors.cmake), when a folder of src/
# has no floor, or when a file lies loose in src/. The build already refuses
# such an include in a source it compiles; this holds every file too, and
# every way an include can be written: "x/...", <x/...>, and a path from the
# including file's own folder ("../../x/...").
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

set(src ${QUARL_SOURCE_DIR}/src)
set(faults "")
file(GLOB tops RELATIVE ${src} ${src}/*)
foreach(top ${tops})
  if(NOT IS_DIRECTORY ${src}/${top})
    string(APPEND faults "\n  src/${top}: a file loose in src/")
  elseif(NOT top IN_LIST QUARL_FLOOR_NAMES)
    string(APPEND faults "\n  src/${top}: a folder with no floor in cmake/floors.cmake")
  endif()
endforeach()

# The top folder of src/ an include reaches, in `target`, or "" when it
# reaches none of ours (a system header, a file of the same folder). A quoted
# path is found first beside the including file, as the compiler looks; a
# path that is not there, and an angled one, is one of the include folders,
# which hold the top folders of src/.
function(reached path quoted dir)
  set(found "")
  if(quoted AND (path MATCHES "^\\.\\.?/" OR EXISTS ${dir}/${path}))
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE full)
    cmake_path(IS_PREFIX src ${full} NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH path ${src} ${full})
    else()
      set(path "")
    endif()
  endif()
  if(path MATCHES "^([a-z_]+)/" AND CMAKE_MATCH_1 IN_LIST QUARL_FLOOR_NAMES)
    set(found ${CMAKE_MATCH_1})
  endif()
  set(target ${found} PARENT_SCOPE)
endfunction()

foreach(name ${QUARL_FLOOR_NAMES})
  file(GLOB_RECURSE files RELATIVE ${QUARL_SOURCE_DIR} ${src}/${name}/*)
  foreach(path ${files})
    get_filename_component(dir ${QUARL_SOURCE_DIR}/${path} DIRECTORY)
    file(STRINGS ${QUARL_SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]*)[\">]")
        continue()
      endif()
      set(quoted FALSE)
      if(CMAKE_MATCH_1 STREQUAL "\"")
        set(quoted TRUE)
      endif()
      reached("${CMAKE_MATCH_2}" ${quoted} ${dir})
      if(target AND NOT target IN_LIST QUARL_FLOOR_REACH_${name})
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
