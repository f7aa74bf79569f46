# ggml, llama.cpp, its Jinja engine and whisper.cpp as imported static
# libraries. scripts/setup.d/engines builds them once per machine into the
# dependency cache (optimised for this CPU, without sanitizers); here we only
# ask it for the folder, which builds them first if the cache lacks them, so
# every build folder of every checkout shares one copy.
#
# Targets: ggml, llama (needs ggml), jinja, whisper (needs ggml).
set(QUARL_ENGINES_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/setup.d/engines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUARL_ENGINES_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/engines/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/cmake/engines/jinja-bounds.patch
  ${CMAKE_SOURCE_DIR}/cmake/engines/jinja-cycles.patch
  ${CMAKE_SOURCE_DIR}/cmake/engines/whisper-encoder-abort.patch)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} CXX=${CMAKE_CXX_COMPILER}
          ${QUARL_ENGINES_SCRIPT} --print-prefix
  OUTPUT_VARIABLE QUARL_ENGINES_PREFIX
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE QUARL_ENGINES_RESULT)
if(NOT QUARL_ENGINES_RESULT EQUAL 0 OR NOT EXISTS "${QUARL_ENGINES_PREFIX}/.complete")
  message(FATAL_ERROR "the engine libraries (ggml, llama.cpp, whisper.cpp) are not available: "
                      "scripts/setup.d/engines failed, see its message above")
endif()

# Should the cache be cleared, the next build configures again and so
# rebuilds it, instead of failing on missing libraries.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUARL_ENGINES_PREFIX}/.complete)

function(quarl_engine_library name)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${QUARL_ENGINES_PREFIX}/lib/lib${name}.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUARL_ENGINES_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

quarl_engine_library(ggml Threads::Threads m ${CMAKE_DL_LIBS})
quarl_engine_library(llama ggml)
quarl_engine_library(jinja)
quarl_engine_library(whisper ggml)
