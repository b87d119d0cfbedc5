# Cursor rows, send rows, the host-variable merge and the edit pass.
jmb_add_gtest(NAME coll_rows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rows_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-rows
  TIMEOUT 60)
jmb_add_gtest(NAME coll_merge_test
  SOURCES ${COLL_DIR}/run/tests/merge_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-rows
  TIMEOUT 60)
jmb_add_gtest(NAME coll_edit_test
  SOURCES ${COLL_DIR}/ctl/tests/edit_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-rows
  TIMEOUT 60)
jmb_add_gtest(NAME coll_edit_program_test
  SOURCES ${COLL_DIR}/ctl/tests/edit_program_test.cpp
  LIBS coll_instance_fixture jmb
  LABELS coll-rows
  TIMEOUT 300)
add_dependencies(coll_edit_program_test jsvcoll)
