# The desktop window: GTK 3 and WebKitGTK 4.1. Its library links into the
# executable and into the window's own tests; the core stays free of it.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 gio-unix-2.0)

file(GLOB QUARL_WEBKIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/webkit/*.cpp)
add_library(quarl_webkit STATIC ${QUARL_WEBKIT_SOURCES})
quarl_batched(quarl_webkit)
target_link_libraries(quarl_webkit PUBLIC quarl_framework PkgConfig::WEBKIT)
target_link_libraries(quarl PRIVATE quarl_webkit)

# The window's module in the page's process (src/framework/webkit/page_extension/),
# built into a folder of its own beside the executables, where the window
# looks for it. It runs inside WebKit's own process, which is not built with
# the sanitizers, so it takes our warnings but not quarl_flags.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1
                  gstreamer-1.0 gstreamer-base-1.0)
add_library(quarl_page_extension MODULE
            ${CMAKE_SOURCE_DIR}/src/framework/webkit/page_extension/answer_extension.cpp
            ${CMAKE_SOURCE_DIR}/src/framework/webkit/page_extension/media_source.cpp
            ${CMAKE_SOURCE_DIR}/src/framework/webkit/sealed_text.cpp
            ${CMAKE_SOURCE_DIR}/src/base/fill_advice.cpp)
target_include_directories(quarl_page_extension PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quarl_page_extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
target_compile_options(quarl_page_extension PRIVATE -Wall -Wextra $<$<BOOL:${QUARL_WERROR}>:-Werror>)
set_target_properties(quarl_page_extension PROPERTIES
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/page_extension
                      CXX_VISIBILITY_PRESET hidden)
add_dependencies(quarl quarl_page_extension)

# Unit tests of the window's pure parts (tests/framework/webkit/*_test.cpp).
if(TARGET tests_framework_webkit)
  target_link_libraries(tests_framework_webkit PRIVATE quarl_webkit)
endif()

# The end-to-end test: a small application on the real window, driven by
# WebKitGTK's WebDriver under Xvfb. WebKit's own processes are not built with
# the sanitizers, and its start-up allocations flood leak reports, so the
# sanitizer build leaves this test out.
add_executable(quarl_e2e_app ${CMAKE_SOURCE_DIR}/tests/webkit/e2e_app.cpp)
target_link_libraries(quarl_e2e_app PRIVATE quarl_webkit quarl_core)
add_dependencies(quarl_e2e_app quarl_page_extension)
# The application itself, trusting the update test's key and certificate.
add_executable(quarl_ota_e2e ${CMAKE_SOURCE_DIR}/tests/webkit/ota_e2e_app.cpp
                             ${CMAKE_SOURCE_DIR}/src/app/run.cpp)
target_link_libraries(quarl_ota_e2e PRIVATE quarl_webkit quarl_core)
add_dependencies(quarl_ota_e2e quarl_page_extension)
# The application itself, with a stand-in removable drive and its dialogs
# answered by the long jobs' test.
add_executable(quarl_jobs_e2e ${CMAKE_SOURCE_DIR}/tests/webkit/jobs_e2e_app.cpp
                              ${CMAKE_SOURCE_DIR}/src/app/run.cpp)
target_include_directories(quarl_jobs_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(quarl_jobs_e2e PRIVATE quarl_webkit quarl_core)
add_dependencies(quarl_jobs_e2e quarl_page_extension)
# A start without a display, in both builds (the executable alone, no
# desktop needed).
add_test(NAME quarl_no_display
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/webkit/no_display.sh $<TARGET_FILE:quarl>
                 ${CMAKE_BINARY_DIR}/no-display)
if(NOT QUARL_SANITIZE)
  find_program(QUARL_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QUARL_PYTHON python3)
  add_test(NAME webkit_e2e
           COMMAND ${QUARL_PYTHON} ${CMAKE_SOURCE_DIR}/tests/webkit/e2e_test.py
                   --app $<TARGET_FILE:quarl_e2e_app>
                   --out ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(webkit_e2e PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
  # The application itself, on the same desktop.
  add_test(NAME quarl_e2e
           COMMAND ${QUARL_PYTHON} ${CMAKE_SOURCE_DIR}/tests/webkit/quarl_e2e_test.py
                   --app $<TARGET_FILE:quarl>
                   --out ${CMAKE_BINARY_DIR}/e2e
                   --padded-whisper $<TARGET_FILE:quarl_padded_whisper>
                   --padded-llama $<TARGET_FILE:quarl_padded_llama>)
  set_tests_properties(quarl_e2e PROPERTIES TIMEOUT 480 RUN_SERIAL TRUE)
  # The page's updates, from a loopback source, over three launches.
  add_test(NAME ota_e2e
           COMMAND ${QUARL_PYTHON} ${CMAKE_SOURCE_DIR}/tests/webkit/ota_e2e_test.py
                   --app $<TARGET_FILE:quarl_ota_e2e>
                   --out ${CMAKE_BINARY_DIR}/e2e
                   --ota-source $<TARGET_FILE:quarl_ota_source>
                   --embedded ${CMAKE_BINARY_DIR}/generated/ota.json
                   --page ${QUARL_PAGE_DIR})
  set_tests_properties(ota_e2e PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
  # The page's long jobs, each started by a click.
  add_test(NAME jobs_e2e
           COMMAND ${QUARL_PYTHON} ${CMAKE_SOURCE_DIR}/tests/webkit/jobs_e2e_test.py
                   --app $<TARGET_FILE:quarl_jobs_e2e>
                   --out ${CMAKE_BINARY_DIR}/e2e
                   --padded-whisper $<TARGET_FILE:quarl_padded_whisper>
                   --padded-llama $<TARGET_FILE:quarl_padded_llama>)
  set_tests_properties(jobs_e2e PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
