# The update code's trusted keys and its compiled-in source list: a host tool
# turns the data files into a C++ source compiled into quarl_ota, so nothing
# of them is read from a file at run time. A packager replaces either file
# before building (see the README).
set(QUARL_OTA_DATA
  ${CMAKE_SOURCE_DIR}/data/ota-trusted-keys.txt
  ${CMAKE_SOURCE_DIR}/data/ota-sources.txt)
set(QUARL_OTA_TEXTS ${CMAKE_BINARY_DIR}/generated/ota_texts.cpp)

add_executable(embed_texts ${CMAKE_SOURCE_DIR}/tools/embed_texts.cpp)
target_link_libraries(embed_texts PRIVATE quarl_flags)

add_custom_command(
  OUTPUT ${QUARL_OTA_TEXTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_texts ${QUARL_OTA_TEXTS} ota/compiled_texts.h quarl::ota
          TRUSTED_KEYS_TEXT ${CMAKE_SOURCE_DIR}/data/ota-trusted-keys.txt
          SOURCES_TEXT ${CMAKE_SOURCE_DIR}/data/ota-sources.txt
  DEPENDS embed_texts ${QUARL_OTA_DATA}
  COMMENT "Compiling in the update keys and sources"
  VERBATIM)
target_sources(quarl_ota PRIVATE ${QUARL_OTA_TEXTS})
