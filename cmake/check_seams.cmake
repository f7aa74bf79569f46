# Run as `cmake -DQUARL_SOURCE_DIR=<root> -P check_seams.cmake` (ctest's
# "seams"): fails, naming each file and line, when code of src/ outside the
# file seam (files/), the assembly (app/) and the framework (framework/)
# picks the system's seam itself (files::system(), clock::system(),
# clock::system_shared(), clock::or_system(), files::folder_locks(),
# base::system_environment) or
# changes the disk with a std::filesystem call of its own. Everything else is
# handed its seams, so a test's twin sees every step.
cmake_minimum_required(VERSION 3.25)

set(allowed files app framework)
# std::filesystem's calls that change the disk. A last_write_time or
# current_path given a value sets it.
set(changes "create_director(y|ies)|create_(hard_link|symlink|directory_symlink)|copy(_file|_symlink)?|remove(_all)?|rename|resize_file|permissions")
set(setters "(last_write_time|current_path)[ \t]*\\([^()]*,")

set(faults "")
file(GLOB tops RELATIVE ${QUARL_SOURCE_DIR}/src ${QUARL_SOURCE_DIR}/src/*)
foreach(top ${tops})
  if(top IN_LIST allowed OR NOT IS_DIRECTORY ${QUARL_SOURCE_DIR}/src/${top})
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${QUARL_SOURCE_DIR}
       ${QUARL_SOURCE_DIR}/src/${top}/*.h ${QUARL_SOURCE_DIR}/src/${top}/*.cpp)
  foreach(path ${sources})
    # Read whole and cut at each newline, so line numbers count empty lines
    # too; a list's own characters are stood in for first.
    file(READ ${QUARL_SOURCE_DIR}/${path} content)
    string(REPLACE ";" "<semicolon>" content "${content}")
    string(REPLACE "[" "<open>" content "${content}")
    string(REPLACE "]" "<close>" content "${content}")
    string(REPLACE "\\" "<backslash>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    # The names this file gives std::filesystem, itself among them.
    set(spaces "std::filesystem")
    foreach(line IN LISTS lines)
      if(line MATCHES "namespace[ \t]+([A-Za-z_][A-Za-z_0-9]*)[ \t]*=[ \t]*std::filesystem[ \t]*<semicolon>")
        list(APPEND spaces ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(JOIN spaces "|" space)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      string(STRIP "${line}" text)
      if(text MATCHES "^//")
        continue()
      endif()
      set(why "")
      if(line MATCHES "(^|[^A-Za-z_0-9])(files::system|clock::system_shared|clock::or_system|clock::system|files::folder_locks)[ \t]*\\(")
        set(why "picks the system's seam: ${CMAKE_MATCH_2}()")
      elseif(line MATCHES "(^|[^A-Za-z_0-9])base::system_environment")
        set(why "reads the system's environment")
      elseif(line MATCHES "(^|[^A-Za-z_0-9:])(${space})::(${changes})[ \t]*\\(")
        set(why "changes the disk past the file seam")
      elseif(line MATCHES "(^|[^A-Za-z_0-9:])(${space})::${setters}")
        set(why "changes the disk past the file seam")
      endif()
      if(why)
        string(REPLACE "<semicolon>" ";" text "${text}")
        string(REPLACE "<open>" "[" text "${text}")
        string(REPLACE "<close>" "]" text "${text}")
        string(REPLACE "<backslash>" "\\" text "${text}")
        string(APPEND faults "\n  ${path}:${number}: ${text} (${why})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "seams: code below the assembly reaches the system itself:${faults}")
endif()
message(STATUS "seams: below the assembly, every seam is handed in")
