# The fuzz build compiles the Jinja engine itself, from the unpacked and
# patched sources and instrumented like our own code, so the fuzzer sees
# into the template parser and runtime; it needs no other engine library.
#
# Target: jinja.
set(QUARL_ENGINES_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/setup.d/engines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUARL_ENGINES_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/engines/jinja-bounds.patch
  ${CMAKE_SOURCE_DIR}/cmake/engines/jinja-cycles.patch)
execute_process(
  COMMAND ${QUARL_ENGINES_SCRIPT} --print-sources
  OUTPUT_VARIABLE QUARL_ENGINE_SOURCES
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE QUARL_ENGINE_SOURCES_RESULT)
if(NOT QUARL_ENGINE_SOURCES_RESULT EQUAL 0 OR NOT EXISTS "${QUARL_ENGINE_SOURCES}/.complete")
  message(FATAL_ERROR "the Jinja engine's sources are not available: "
                      "scripts/setup.d/engines failed, see its message above")
endif()

set(QUARL_JINJA_DIR ${QUARL_ENGINE_SOURCES}/llama/common)
file(GLOB QUARL_JINJA_SOURCES ${QUARL_JINJA_DIR}/jinja/*.cpp)
add_library(jinja STATIC ${QUARL_JINJA_SOURCES} ${QUARL_JINJA_DIR}/unicode.cpp)
set_target_properties(jinja PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
target_include_directories(jinja PRIVATE ${QUARL_JINJA_DIR}/jinja ${QUARL_ENGINE_SOURCES}/llama)
# Our code includes "jinja/lexer.h" and so on.
target_include_directories(jinja SYSTEM PUBLIC ${QUARL_JINJA_DIR})
# Their code, their warnings and their arithmetic: AddressSanitizer only,
# for what would stop the process (stack, memory); no UBSan of theirs.
# Built as the engine library is (its asserts off).
target_compile_definitions(jinja PRIVATE NDEBUG)
target_compile_options(jinja PRIVATE -w -fsanitize=fuzzer-no-link,address
                       -fno-omit-frame-pointer)
