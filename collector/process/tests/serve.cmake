# The schedule loop, the agent's requests and the trace file: in the test's own process on
# hand-built processes and cursors, and the collector whole answering an agent over the
# exchange from a SQLite database (and restarting as a service, and as the main process of its
# systemd unit after a lost link to the recorded server, writing its history under a file-size
# limit, and losing its PostgreSQL connection).
jmb_add_gtest(NAME coll_serve_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedule_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/clock_change_test.cpp
          ${COLL_DIR}/ctl/tests/trace_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/serve_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/restart_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-serve
  TIMEOUT 120)
target_compile_definitions(coll_serve_test PRIVATE COLL_DEFAULT_CTL_DIR="${JMB_CTL_DIR}")
add_dependencies(coll_serve_test ctl_files)
jmb_add_gtest(NAME coll_serve_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serve_program_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/restart_service_program_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/restart_unit_program_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_limit_program_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/outage_program_test.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS coll_instance_fixture jmb sqlite3 tds_recorded_server
  LABELS coll-serve
  TIMEOUT 300
  FIXTURES tds_state)
target_include_directories(coll_serve_program_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests
  ${CMAKE_SOURCE_DIR}/jsv ${CMAKE_SOURCE_DIR}/platform/jaf)
target_compile_definitions(coll_serve_program_test PRIVATE
  COLL_TEST_CTL_DIR="${COLL_DIR}/tests/ctl" COLL_DEFAULT_CTL_DIR="${JMB_CTL_DIR}"
  JMB_TDS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tds"
  JMB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" JMB_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(coll_serve_program_test jsvcoll ctl_files tds_recorded unit_runner)
jmb_add_gtest(NAME coll_serve_pg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/restart_program_test.cpp
          ${CMAKE_SOURCE_DIR}/dbaccess/tests/odbc_env.cpp
  LIBS coll_instance_fixture jmb dbaccess
  LABELS coll-serve
  TIMEOUT 300
  FIXTURES odbc_pg)
target_include_directories(coll_serve_pg_test PRIVATE ${CMAKE_SOURCE_DIR}/dbaccess/tests)
target_compile_definitions(coll_serve_pg_test PRIVATE
  JMB_ODBC_PG_STATE="${CMAKE_BINARY_DIR}/dbaccess/tests/pg-state")
add_dependencies(coll_serve_pg_test jsvcoll)
