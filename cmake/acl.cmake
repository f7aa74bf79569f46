# Permission tables: a host tool turns the data files into a C++ source that
# is compiled into quarl_config, so nothing of the access control is read from
# a file at run time.
set(QUARL_ACL_DATA
  ${CMAKE_SOURCE_DIR}/data/permissions.txt
  ${CMAKE_SOURCE_DIR}/data/capabilities.txt)
set(QUARL_ACL_TABLES ${CMAKE_BINARY_DIR}/generated/acl_tables.cpp)

add_executable(acl_tables ${CMAKE_SOURCE_DIR}/tools/acl_tables.cpp)
target_link_libraries(acl_tables PRIVATE quarl_flags)

add_custom_command(
  OUTPUT ${QUARL_ACL_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND acl_tables ${QUARL_ACL_DATA} ${QUARL_ACL_TABLES}
  DEPENDS acl_tables ${QUARL_ACL_DATA}
  COMMENT "Generating the permission tables"
  VERBATIM)
target_sources(quarl_config PRIVATE ${QUARL_ACL_TABLES})
