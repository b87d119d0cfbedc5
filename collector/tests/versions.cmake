# Conditional versions of cursors and the evaluator.
jmb_add_gtest(NAME coll_versions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/versions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eval_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctl_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rows_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unit_support.cpp
  LIBS collector
  LABELS coll-versions
  TIMEOUT 120)
jmb_add_gtest(NAME coll_versions_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/versions_program_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/versions_run_program_test.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS coll_instance_fixture jmb sqlite3
  LABELS coll-versions
  TIMEOUT 300)
target_include_directories(coll_versions_program_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
add_dependencies(coll_versions_program_test jsvcoll)
