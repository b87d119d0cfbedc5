# The run of a cursor around its fetch: loads, iteration, pre-cursors and scheduled cursors,
# pruning and the connection check, through the SQLite3 driver.
jmb_add_gtest(NAME coll_loads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loads_test.cpp
          ${COLL_DIR}/tests/sqlite_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS collector
  LABELS coll-serve
  TIMEOUT 120)
target_include_directories(coll_loads_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
