# The collector's connection and cursor fetch through the real ODBC drivers: SQLite3 on a file
# of the scratch directory and the PostgreSQL cluster of the ODBC suites' fixture.
jmb_add_gtest(NAME coll_fetch_conn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_conn_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS collector
  LABELS coll-fetch
  TIMEOUT 120
  FIXTURES odbc_pg)
target_include_directories(coll_fetch_conn_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
target_compile_definitions(coll_fetch_conn_test PRIVATE
  JMB_ODBC_PG_STATE="${CMAKE_BINARY_DIR}/dbaccess/tests/pg-state")
jmb_add_gtest(NAME coll_fetch_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_run_test.cpp
          ${COLL_DIR}/tests/sqlite_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS collector
  LABELS coll-fetch
  TIMEOUT 120)
target_include_directories(coll_fetch_run_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
jmb_add_gtest(NAME coll_fetch_compute_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_compute_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-fetch
  TIMEOUT 60)
