# The page compiled into the executable. A host tool walks the page folder,
# compresses every file, writes the page's ota.json and emits the table as
# C++, which quarl_config compiles. Point QUARL_PAGE_DIR at a real page's built
# folder to embed it instead of the stand-in page.

set(QUARL_PAGE_DIR "${CMAKE_SOURCE_DIR}/page" CACHE PATH "Folder of the built page to embed")
# What the page's ota.json says about the embedded page.
set(QUARL_PAGE_BUILD 20261007175045)
set(QUARL_PAGE_VERSION 1.15.0)
set(QUARL_PAGE_NATIVE 19)

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The tool writes ota.json with the program's own JSON string writer and
# digests with its hexadecimal text; they are compiled in directly because
# quarl_config needs the tool's output first.
add_executable(quarl_embed_page ${CMAKE_SOURCE_DIR}/tools/embed_page.cpp ${CMAKE_SOURCE_DIR}/src/json/writer.cpp
                                ${CMAKE_SOURCE_DIR}/src/json/number_format.cpp ${CMAKE_SOURCE_DIR}/src/base/hex.cpp
                                ${CMAKE_SOURCE_DIR}/src/base/fill_advice.cpp)
target_include_directories(quarl_embed_page PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quarl_embed_page PRIVATE quarl_flags PkgConfig::BROTLIENC OpenSSL::Crypto)

# Adding, removing or changing a page file re-runs the generator. A removed
# file leaves every remaining dependency older than the table, so the list of
# files is itself a dependency; it is rewritten only when it changes.
file(GLOB_RECURSE QUARL_PAGE_FILES CONFIGURE_DEPENDS ${QUARL_PAGE_DIR}/*)
list(JOIN QUARL_PAGE_FILES "\n" QUARL_PAGE_LIST)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/page_files.txt CONTENT "${QUARL_PAGE_LIST}\n" @ONLY)
set(QUARL_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${QUARL_PAGE_TABLE} ${CMAKE_BINARY_DIR}/generated/ota.json
  COMMAND quarl_embed_page --page ${QUARL_PAGE_DIR} --out ${QUARL_PAGE_TABLE}
          --ota-json ${CMAKE_BINARY_DIR}/generated/ota.json
          --build ${QUARL_PAGE_BUILD} --version ${QUARL_PAGE_VERSION} --native ${QUARL_PAGE_NATIVE}
  DEPENDS quarl_embed_page ${QUARL_PAGE_FILES} ${CMAKE_BINARY_DIR}/generated/page_files.txt
  COMMENT "Embedding the page from ${QUARL_PAGE_DIR}"
  VERBATIM)

target_sources(quarl_config PRIVATE ${QUARL_PAGE_TABLE})
target_link_libraries(quarl_config PUBLIC PkgConfig::BROTLIDEC)
