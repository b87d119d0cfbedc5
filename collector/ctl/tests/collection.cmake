# The collection file: the fetch exits a cursor can name, its statements and cursors, the
# comments refused in its SQL, a table cursor's INSERT held to its table's layout, the cursor
# images, host variables and the insert rewrite, decodes and loads, column exits, maths, the
# script exit's descriptor and the legacy insert.
jmb_add_gtest(NAME coll_collection_test
  SOURCES ${COLL_DIR}/core/tests/fetch_exit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_parse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_comment_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_table_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_decode_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_compute_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/coll_legacy_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS collection
  TIMEOUT 60)
jmb_add_gtest(NAME coll_collection_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coll_program_test.cpp
  LIBS coll_instance_fixture jmb
  LABELS collection
  TIMEOUT 300)
add_dependencies(coll_collection_program_test jsvcoll)
