# The floors of src/, from the ground up, and what each folder may use.
# Every top folder of src/ is a library of its own, quarl_<folder>, that
# links the folders listed for it and nothing else. Its headers are reached
# through a view that holds only that folder (build/floors/<folder>/), so a
# file compiles with the views of the folders its library may use, and an
# include of any other folder fails to compile. check_floors.cmake, which
# ctest runs, holds the headers that no source of the folder compiles to the
# same rule. What a folder may use includes what those folders may use.
#
# The table is read by both; a new folder gets a line here.
set(QUARL_FLOORS
  # The ground: plain helpers, the Unicode text rules, the settings reader.
  "base"
  # The seams and formats every subsystem builds on.
  "json: base"
  "files: base json"
  "clock"
  "url: base"
  "sqlite: base"
  "http: base clock"
  "crypto: base files"
  # Our webview layer.
  "framework: base json url"
  # What every subsystem shares about the running application: the folder
  # resolvers, the busy marks, the exit latch and the long jobs; and a
  # record two subsystems keep, the timed phrase of a recording.
  "process: base clock json framework"
  # The subsystems, in their order; each uses only what lies below it.
  "config: base json url framework"
  "library: base clock files json sqlite framework process"
  "models: base clock crypto files http json framework process"
  "speech: base clock crypto files json framework process models"
  "llm: base clock files json framework process models"
  "media: base clock crypto files json framework process library speech"
  "ota: base crypto files http json framework process config"
  "archive: base clock files json framework process library speech"
  "web: base crypto files http json url framework process"
  # The roof: main, run, the assembly, setup, the exit's order, the command
  # table. Nothing includes it.
  "app: base clock files json url framework process config library models speech llm media ota archive web")

# QUARL_FLOOR_NAMES: the folders from the ground up; QUARL_FLOOR_USES_<name>:
# what each lists.
set(QUARL_FLOOR_NAMES "")
foreach(line ${QUARL_FLOORS})
  string(REGEX MATCH "^([a-z_]+)(: (.*))?$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "floors: cannot read \"${line}\"")
  endif()
  set(name ${CMAKE_MATCH_1})
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_3}")
  foreach(used ${uses})
    if(NOT used IN_LIST QUARL_FLOOR_NAMES)
      message(FATAL_ERROR "floors: ${name} uses ${used}, which is not below it")
    endif()
  endforeach()
  list(APPEND QUARL_FLOOR_NAMES ${name})
  set(QUARL_FLOOR_USES_${name} ${uses})
endforeach()
