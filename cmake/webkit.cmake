# The desktop window: GTK 3 and WebKitGTK 4.1. Its library links into the
# executable and into the window's own tests; quarl_core stays free of it.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 gio-unix-2.0)

file(GLOB QUARL_WEBKIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/webkit/*.cpp)
add_library(quarl_webkit STATIC ${QUARL_WEBKIT_SOURCES})
target_link_libraries(quarl_webkit PUBLIC quarl_core PkgConfig::WEBKIT)
target_link_libraries(quarl PRIVATE quarl_webkit)

# Unit tests of the window's pure parts (tests/framework/webkit/*_test.cpp).
if(TARGET tests_framework_webkit)
  target_link_libraries(tests_framework_webkit PRIVATE quarl_webkit)
endif()

# The end-to-end test: a small application on the real window, driven by
# WebKitGTK's WebDriver under Xvfb. WebKit's own processes are not built with
# the sanitizers, and its start-up allocations flood leak reports, so the
# sanitizer build leaves this test out.
add_executable(quarl_e2e_app ${CMAKE_SOURCE_DIR}/tests/webkit/e2e_app.cpp)
target_link_libraries(quarl_e2e_app PRIVATE quarl_webkit)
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
                   --padded-whisper $<TARGET_FILE:quarl_padded_whisper>)
  set_tests_properties(quarl_e2e PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
endif()
