# Fetch exits: the pieces of a run on their own, the collector running exit cursors on the
# SQLite fixture with shell-script exits, and the system-monitor computations.
jmb_add_gtest(NAME coll_exits_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exits_table_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-exits
  TIMEOUT 60)
add_executable(coll_exit_trace_probe ${CMAKE_CURRENT_LIST_DIR}/exit_trace_probe.cpp)
target_link_libraries(coll_exit_trace_probe PRIVATE jut)
jmb_add_gtest(NAME coll_exits_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exits_run_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS collector
  LABELS coll-exits
  TIMEOUT 120)
target_include_directories(coll_exits_run_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
target_compile_definitions(coll_exits_run_test PRIVATE
  EXIT_TRACE_PROBE="$<TARGET_FILE:coll_exit_trace_probe>"
  RUNNER_LIB_DIR="${CMAKE_BINARY_DIR}/tests/runner-lib")
add_dependencies(coll_exits_run_test coll_exit_trace_probe runner_fake_sqlreq)
jmb_add_gtest(NAME coll_exits_sysmon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exits_sysmon_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-exits
  TIMEOUT 60)
