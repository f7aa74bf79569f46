# Run as `cmake -DQUARL_SOURCE_DIR=<root> -DWORK=<scratch folder> -P
# floors_planted.cmake`: plants includes that leave their floor, written each
# way an include can be written, in a tree of its own, and fails unless the
# floors check refuses every one of them by file and line and lets the
# includes that keep to their floor pass.
cmake_minimum_required(VERSION 3.25)
set(check ${QUARL_SOURCE_DIR}/cmake/check_floors.cmake)

function(run_check root)
  execute_process(COMMAND ${CMAKE_COMMAND} -DQUARL_SOURCE_DIR=${root} -P ${check}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(code ${code} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(kept
    "#include \"../markdown/dates.h\""
    "#include \"note.h\""
    "#include \"json/json.h\""
    "#include <vector>"
    "#include <process/paths.h>")
set(planted
    "#include \"../../app/seams.h\""
    "#include <app/seams.h>"
    "#include \"app/seams.h\""
    "#  include   \"../../../src/ota/state.h\""
    "#include <speech/whisper/stream.h>")
set(refused
    "src/library/store/planted.cpp: #include \"../../app/seams.h\" (library may not use app)"
    "src/library/store/planted.cpp: #include <app/seams.h> (library may not use app)"
    "src/library/store/planted.cpp: #include \"app/seams.h\" (library may not use app)"
    "src/library/store/planted.cpp: #  include   \"../../../src/ota/state.h\" (library may not use ota)"
    "src/library/store/planted.cpp: #include <speech/whisper/stream.h> (library may not use speech)"
    "src/base/table.inc: #include \"json/json.h\" (base may not use json)")

# A tree whose includes all keep to their floors passes.
set(clean ${WORK}/clean)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${clean}/src/library/store/note.h "#pragma once\n")
list(JOIN kept "\n" text)
file(WRITE ${clean}/src/library/store/kept.cpp "${text}\n")
run_check(${clean})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the floors check refused a tree that keeps to its floors:\n${out}")
endif()

# The same tree with the plants is refused, each plant named.
set(dirty ${WORK}/dirty)
file(COPY ${clean}/src DESTINATION ${dirty})
list(JOIN planted "\n" text)
file(WRITE ${dirty}/src/library/store/planted.cpp "${text}\n")
file(WRITE ${dirty}/src/base/table.inc "#include \"json/json.h\"\n")
run_check(${dirty})
if(code EQUAL 0)
  message(FATAL_ERROR "the floors check let planted includes pass:\n${out}")
endif()
foreach(fault ${refused})
  string(FIND "${out}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the floors check did not name \"${fault}\":\n${out}")
  endif()
endforeach()
string(FIND "${out}" "kept.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the floors check refused an include that keeps to its floor:\n${out}")
endif()
message(STATUS "floors: every planted include was refused")
