# Run as `cmake -DQUARL_SOURCE_DIR=<root> -P check_seams.cmake` (ctest's
# "seams"): fails, naming each file and line, when code of src/ outside the
# file seam (files/), the assembly (app/) and the framework (framework/)
# picks the system's seam itself (files::system(), clock::system(),
# clock::system_shared(), clock::or_system(), files::folder_locks(),
# base::system_environment), makes an engine by default (`= speech_engine()`,
# a default argument or initialiser that calls some *_engine() with
# nothing), or calls std::filesystem itself, a read as much as a change
# (named std::filesystem, through a namespace alias, or made unqualified by
# a using-directive): every call of it lives in the file seam. Only its
# types (path, perms, file_type, ...) may be named. Everything else is
# handed its seams, so a test's twin sees every step.
cmake_minimum_required(VERSION 3.25)

set(allowed files app framework)
# std::filesystem's calls that change the disk. A last_write_time or
# current_path given a value sets it.
set(changes "create_director(y|ies)|create_(hard_link|symlink|directory_symlink)|copy(_file|_symlink)?|remove(_all)?|rename|resize_file|permissions")
set(setters "(last_write_time|current_path)[ \t]*\\([^()]*,")
# Its names that are plain values, which reach nothing; every other name of
# it reads the disk or the working folder (a call, an iterator, an entry).
set(types "path|perms|perm_options|file_type|file_status|file_time_type|copy_options|directory_options|filesystem_error|space_info")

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
      # The first name of std::filesystem on the line that is not a type.
      set(reached "")
      string(REGEX MATCHALL "(^|[^A-Za-z_0-9:])(${space})::[a-z_0-9]+" named "${line}")
      foreach(name IN LISTS named)
        string(REGEX REPLACE ".*::" "" name "${name}")
        if(NOT reached AND NOT name MATCHES "^(${types})$")
          set(reached ${name})
        endif()
      endforeach()
      set(why "")
      if(line MATCHES "(^|[^A-Za-z_0-9])(files::system|clock::system_shared|clock::or_system|clock::system|files::folder_locks)[ \t]*\\(")
        set(why "picks the system's seam: ${CMAKE_MATCH_2}()")
      elseif(line MATCHES "(^|[^A-Za-z_0-9])base::system_environment")
        set(why "reads the system's environment")
      elseif(line MATCHES "(^|[^A-Za-z_0-9:])(${space})::(${changes})[ \t]*\\(")
        set(why "changes the disk past the file seam")
      elseif(line MATCHES "(^|[^A-Za-z_0-9:])(${space})::${setters}")
        set(why "changes the disk past the file seam")
      elseif(reached)
        set(why "calls std::filesystem past the file seam: ${reached}")
      elseif(line MATCHES "using[ \t]+namespace[ \t]+(${space})[ \t]*<semicolon>")
        set(why "calls std::filesystem unqualified, past this check")
      elseif(line MATCHES "=[ \t]*([A-Za-z_][A-Za-z_0-9]*::)*([A-Za-z_0-9]*_engine)[ \t]*\\([ \t]*\\)")
        set(why "makes an engine by default: ${CMAKE_MATCH_2}()")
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
