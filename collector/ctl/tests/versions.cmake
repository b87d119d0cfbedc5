# Conditional versions of cursors and the evaluator.
jmb_add_gtest(NAME coll_versions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/versions_test.cpp
          ${COLL_DIR}/process/tests/eval_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-versions
  TIMEOUT 120)
jmb_add_gtest(NAME coll_versions_program_test
  SOURCES ${COLL_DIR}/process/tests/versions_program_test.cpp
          ${COLL_DIR}/process/tests/versions_run_program_test.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS coll_instance_fixture jmb sqlite3
  LABELS coll-versions
  TIMEOUT 300)
target_include_directories(coll_versions_program_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
add_dependencies(coll_versions_program_test jsvcoll)
